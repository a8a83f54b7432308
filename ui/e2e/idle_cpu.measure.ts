// Idle CPU of the real program's pages, side by side in one run (started by
// bench/ui/idle_cpu_bench.sh, not by the test command: it takes minutes).
// Each page is left alone for a while and the CPU time of all the program's
// processes (the program, WebKit's web and network processes, the scanner
// helper) is read from /proc over the window, as a share of one core:
//   - the dashboard overview and the gem, with no game;
//   - over a stand-in game: the deck picker's HUD (nothing moves there), the
//     match HUD with its turn timer running, and the timer run out (0:00,
//     red and pulsing).
// The budget: each page at most twice the deck picker HUD's share, the gem at
// most the HUD's own.
import { execFileSync } from 'node:child_process'
import { copyFileSync, rmSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { expect, it } from 'vitest'
import { FIXTURE_LOGS, PacedLog, deckPickerMemory, gameLogFolder, holdGameProcessLock, startStandInGame, type StandInGame } from './game'
import { cpuShare, type Share } from './cpuShare'
import { makeHome, present, sleep, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, onScreen } from './screen'
import type { Session } from './webdriver'

const WINDOW_MS = Number(process.env.TARNWICK_IDLE_WINDOW_MS ?? 30_000)
const SETTLE_MS = 5_000
const SCANNER = resolve(__dirname, '../../build/scanner/tarnwick-scanner-mac')
const LOG = 'hstd-174258-ranked-standard-loss.power.log'
const DECKS_LOG = join(__dirname, 'fixtures', 'hstd-174258-ranked-standard-loss.decks.log')
const GAME = { x: 0, y: 0, width: 1440, height: 810 }
const PACE = 10
const DECK_ID = 4238119920
const DECK: Array<[string, number]> = [['CORE_CS3_014', 2], ['TSC_215', 2], ['ETC_334', 1], ['CORE_AT_055', 2], ['TSC_823', 2]]
// A turn of 90 s; its timer reads 0:00 this long after the turn began.
const LATE_TURN_SECONDS = 90

let program: Program | null = null
let game: StandInGame | null = null
let releaseLock: (() => Promise<void>) | null = null
const homes: string[] = []

const desk = desktopOfFile('idle', async () => {
  await program?.close()
  await game?.stop()
  await releaseLock?.()
  for (const home of homes) rmSync(home, { recursive: true, force: true })
})

const idleShare = (driverPid: number) => cpuShare(driverPid, WINDOW_MS, SETTLE_MS)

const countdown = (session: Session) =>
  session.execute<string>('const c = document.querySelector("[data-testid=turn-countdown]"); return c ? c.textContent.trim() : ""')

const TEST_TIMEOUT_MS = 900_000

it('measures every idle page beside the deck picker HUD', async () => {
  const figures: Array<[string, number]> = []
  const report = (page: string, { share, split }: Share) => {
    figures.push([page, share])
    console.log(`[idle] ${page}: ${share.toFixed(1)} % of one core\n[idle]     ${split}`)
    return share
  }

  // No game: the dashboard's overview, then the gem.
  const bare = makeHome()
  homes.push(bare)
  program = await startProgram({ home: bare, env: { DISPLAY: desk.display } })
  let session = program.session
  await waitFor(session, () => present(session, '[data-testid="frame"]'))
  await onScreen(session)
  await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))
  report('dashboard overview', await idleShare(program.driver.pid!))
  await session.click('[data-testid="collapse"]')
  await waitFor(session, () => present(session, '[data-testid="gem"]'))
  report('gem', await idleShare(program.driver.pid!))
  await program.close()
  program = null

  // Over a stand-in game: the deck picker, then a match from a real log.
  releaseLock = await holdGameProcessLock()
  game = await startStandInGame(desk.display, GAME)
  const home = makeHome()
  homes.push(home)
  const memory = join(home, 'game-memory.json')
  writeFileSync(memory, JSON.stringify(deckPickerMemory(DECK_ID, DECK)))
  const logs = gameLogFolder(home)
  copyFileSync(DECKS_LOG, join(logs, 'Decks.log'))
  const log = new PacedLog(join(FIXTURE_LOGS, LOG), join(logs, 'Power.log'), PACE)
  program = await startProgram({
    home,
    env: { DISPLAY: desk.display, TARNWICK_GAME_MEMORY: memory, TARNWICK_SCANNER_HELPER: SCANNER },
  })
  session = program.session
  await waitFor(session, () => present(session, '[data-testid="frame"]'))
  await waitFor(session, async () => {
    execFileSync('xdotool', ['windowactivate', game!.windowId])
    return present(session, '[data-testid="deck-selection-panel"] [data-testid="deck-card-tile"]')
  })
  const hud = report('deck picker HUD', await idleShare(program.driver.pid!))

  await log.writeUntil(log.indexOf(/GameEntity tag=TURN value=3\b/))
  await waitFor(session, () => present(session, '[data-testid="turn-countdown"]'), 120_000)
  const turnStarted = Date.now()
  report('match HUD, timer running', await idleShare(program.driver.pid!))
  await sleep(Math.max(0, turnStarted + LATE_TURN_SECONDS * 1000 - Date.now()))
  await waitFor(session, async () => (await countdown(session)) === '0:00')
  report('match HUD, timer at 0:00', await idleShare(program.driver.pid!))

  const budget = figures.map(([page, share]) => {
    const limit = page === 'gem' ? hud : 2 * hud
    return `${page}: ${share.toFixed(1)} % (budget ${limit.toFixed(1)} %)${share <= limit ? '' : ' OVER'}`
  })
  console.log(`[idle] side by side, deck picker HUD ${hud.toFixed(1)} %:\n[idle]   ${budget.join('\n[idle]   ')}`)
  expect(figures.length).toBe(5)
}, TEST_TIMEOUT_MS)
