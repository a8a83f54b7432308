// Window "main" beside a game whose lookups are slow. The program finds the
// game with pgrep, and a pgrep held up (a busy machine, a process stuck in
// the kernel) must hold up no placement of the window asked for after it. A
// stand-in for pgrep, first on the program's PATH, stalls the lookups that
// start while the folded gem polls the game; 2 s later the player clicks the
// gem, the game window moves, or a match starts, and the window must follow
// as the player expects: the whole dashboard within 5 s of the click, the
// gem beside the moved game within 3 s, the match's HUD over the game within
// 3 s. Once with lookups stalled 12 s, once with lookups that never answer.
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { FIXTURE_LOGS, PacedLog, gameLogFolder, holdGameProcessLock, startStandInGame, type StandInGame } from './game'
import { clickOn, frameShown, gemShown, placesBeside, type Rect } from './mainWindowPlaces'
import { makeHome, present, sleep, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, mainWindowId, onScreen, screenRect, viewable } from './screen'
import type { Session } from './webdriver'
import { xdotool } from './windowDrag'

const GAME = { x: 160, y: 90, width: 1440, height: 810 }
const MOVED_TO = { x: 260, y: 150 }
const LOG = 'hstd-174258-ranked-standard-loss.power.log'
// The player acts this long after a stalled lookup began.
const ACT_AFTER_MS = 2000
const DASHBOARD_WITHIN_MS = 5000
const GEM_FOLLOWS_WITHIN_MS = 3000
const HUD_WITHIN_MS = 3000
// How long a change is waited for at most, so that a late one is measured.
const MEASURED_UP_TO_MS = 30000

let program: Program | null = null
let game: StandInGame | null = null
let releaseLock: (() => Promise<void>) | null = null
let home = ''

// Ends what a test started, in turn.
async function endAll(): Promise<void> {
  await program?.close()
  program = null
  await game?.stop()
  game = null
  await releaseLock?.()
  releaseLock = null
  if (home) rmSync(home, { recursive: true, force: true })
  home = ''
}

const desk = desktopOfFile('slow-lookup', endAll)

// A stand-in for pgrep in a folder of its own. While a stall is set, every
// run that starts notes itself and sleeps that long ("infinity": until the
// program ends it) before the real pgrep answers.
interface StallingPgrep {
  path: string
  stall(seconds: string): void
  resume(): void
  stalledRuns(): number
}

function stallingPgrep(folder: string): StallingPgrep {
  const real = execFileSync('sh', ['-c', 'command -v pgrep'], { encoding: 'utf8' }).trim()
  mkdirSync(folder, { recursive: true })
  const stall = join(folder, 'stall')
  const stalled = join(folder, 'stalled')
  const tool = join(folder, 'pgrep')
  writeFileSync(tool, `#!/bin/sh\nif [ -f '${stall}' ]; then\n  echo $$ >> '${stalled}'\n  sleep "$(cat '${stall}')"\nfi\nexec '${real}' "$@"\n`)
  chmodSync(tool, 0o755)
  return {
    path: `${folder}:${process.env.PATH}`,
    // Renamed into place, so a run never reads it half written.
    stall(seconds: string) {
      writeFileSync(`${stall}.next`, seconds)
      renameSync(`${stall}.next`, stall)
    },
    resume: () => rmSync(stall, { force: true }),
    stalledRuns: () => (existsSync(stalled) ? readFileSync(stalled, 'utf8').split('\n').filter((line) => line !== '').length : 0),
  }
}

// How many times the page has asked for the gem's place so far.
const gemPolls = (session: Session) =>
  session.execute<number>(`return window.__tarnwickAutomation.journal.filter((name) => name === 'align_overlay_to_game').length`)

const sameRect = (a: Rect, b: Rect) => JSON.stringify(a) === JSON.stringify(b)

// One program beside the game, the gem folded; each of the player's actions
// comes 2 s into a stalled lookup of the gem's poll.
async function followsThePlayer(kind: string, stall: string): Promise<void> {
  releaseLock = await holdGameProcessLock()
  game = await startStandInGame(desk.display, GAME)
  home = makeHome()
  const log = new PacedLog(join(FIXTURE_LOGS, LOG), join(gameLogFolder(home), 'Power.log'), 1000)
  const pgrep = stallingPgrep(join(desk.work, `pgrep-${stall}`))
  program = await startProgram({ home, env: { DISPLAY: desk.display, PATH: pgrep.path } })
  const session = program.session
  await waitFor(session, () => present(session, '[data-testid="frame"]'))
  const id = await onScreen(session)
  const shownAt = (place: Rect) => viewable(id) && sameRect(screenRect(id), place)
  await waitFor(null, () => shownAt(placesBeside(screenRect(game!.windowId)).dashboard))
  // The start's toast (the game reader is refused here) would lie over the gem.
  await waitFor(session, async () => !(await present(session, '[data-testid="toast"]')))
  const fold = async () => {
    await clickOn(session, id, '[data-testid="collapse"]')
    await waitFor(session, async () => shownAt(placesBeside(screenRect(game!.windowId)).gem) && (await gemShown(session)))
  }
  await fold()

  // With the gem folded, its next poll's lookup stalls; the player acts
  // 2 s into it, and that action's own lookups run as usual. Answers how
  // long the window took to show what the action asks for.
  const actDuringStall = async (action: () => Promise<void>, shown: () => Promise<boolean> | boolean) => {
    const polls = await gemPolls(session)
    const runs = pgrep.stalledRuns()
    pgrep.stall(stall)
    await waitFor(session, async () => pgrep.stalledRuns() > runs && (await gemPolls(session)) > polls)
    await sleep(ACT_AFTER_MS)
    pgrep.resume()
    const started = Date.now()
    await action()
    const came = await waitFor(session, shown, MEASURED_UP_TO_MS).then(
      () => true,
      () => false,
    )
    return came ? Date.now() - started : Infinity
  }

  const dashboardMs = await actDuringStall(
    () => clickOn(session, id, '[data-testid="gem"]'),
    async () => shownAt(placesBeside(screenRect(game!.windowId)).dashboard) && (await frameShown(session)),
  )
  await fold()
  const gemMs = await actDuringStall(
    async () => {
      xdotool('windowmove', game!.windowId, MOVED_TO.x, MOVED_TO.y)
      await waitFor(null, () => screenRect(game!.windowId).x === MOVED_TO.x)
    },
    () => shownAt(placesBeside(screenRect(game!.windowId)).gem),
  )
  const hudMs = await actDuringStall(
    () => log.writeUntil(log.indexOf(/SendChoices\(\) - id=1 ChoiceType=MULLIGAN/)),
    () => {
      const main = mainWindowId()
      return main !== null && viewable(main) && sameRect(screenRect(main), screenRect(game!.windowId))
    },
  )
  console.log(
    `[e2e] with the gem's lookups ${kind}: the dashboard whole ${dashboardMs} ms after the gem's click, ` +
      `the gem beside the moved game after ${gemMs} ms, the match's HUD over the game after ${hudMs} ms`,
  )
  expect(dashboardMs).toBeLessThanOrEqual(DASHBOARD_WITHIN_MS)
  expect(gemMs).toBeLessThanOrEqual(GEM_FOLLOWS_WITHIN_MS)
  expect(hudMs).toBeLessThanOrEqual(HUD_WITHIN_MS)
}

describe('window placement beside slow game lookups', () => {
  for (const [kind, stall] of [
    ['stalled 12 s', '12'],
    ['that never answer', 'infinity'],
  ]) {
    it(`follows the player at once with the gem's lookups ${kind}`, { timeout: 300000 }, async () => {
      try {
        await followsThePlayer(kind, stall)
      } finally {
        await endAll()
      }
    })
  }
})
