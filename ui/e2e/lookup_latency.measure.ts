// How long the game status and the placing commands of window "main" take
// as the page sees them, with healthy game lookups (started by
// bench/ui/lookup_latency_bench.sh, not by the test command). The real
// program runs on a desktop (Xvfb, a window manager and a compositing
// manager) beside a stand-in game; the page sends each command in turn,
// ROUNDS times, and times each from its call to its answer. With
// TARNWICK_COMPARE_BINARY naming another build's program, a program of that
// build runs beside this one's and each call goes to both, one after the
// other, which one first in turn, so both see the same machine. Prints p50
// and p90 per command and build, with the ratio of the p50s.
// TARNWICK_MEASURE_LOAD adds CPU-burning processes beside them;
// TARNWICK_LOOKUP_ROUNDS sets the rounds (50 by default). Budget, against another build: each placing
// command's p50 at most 1.1 times the other build's.
import { expect, it } from 'vitest'
import { holdGameProcessLock, startStandInGame, type StandInGame } from './game'
import { loadNote, startLoad, stopLoad } from './load'
import { BINARY, sleep, startProgram, waitFor, type Program } from './program'
import { desktopOfFile } from './screen'

const ROUNDS = Number(process.env.TARNWICK_LOOKUP_ROUNDS ?? 50)
const OTHER = process.env.TARNWICK_COMPARE_BINARY ?? ''
const GAME = { x: 160, y: 90, width: 1440, height: 810 }
// Between two calls, so each answer's window changes are done before the next.
const PAUSE_MS = 100
// After the start, for the start's own work (the first polls, the card data) to end.
const SETTLE_MS = 3000
const BUDGET = 1.1

// What the page sends: a name for the figures, the command and its arguments.
const COMMANDS: Array<[string, string, Record<string, unknown>]> = [
  ['get_hearthstone_status', 'get_hearthstone_status', {}],
  ['align_overlay_to_game, dashboard', 'align_overlay_to_game', { expanded: true }],
  ['align_overlay_battle', 'align_overlay_battle', {}],
  ['align_overlay_battle_docked', 'align_overlay_battle_docked', { side: 'left' }],
  ['align_overlay_deck_selection', 'align_overlay_deck_selection', {}],
  ['align_overlay_to_game, folded gem', 'align_overlay_to_game', { expanded: false }],
]

let game: StandInGame | null = null
let releaseLock: (() => Promise<void>) | null = null

// The programs measured, ended with the file.
const programs: Program[] = []

desktopOfFile('lookup-latency', async () => {
  stopLoad()
  for (const program of programs.splice(0)) await program.close()
  await game?.stop()
  await releaseLock?.()
})

// One call from the page of `program`: its round trip in milliseconds.
async function roundTrip(program: Program, name: string, command: string, args: Record<string, unknown>): Promise<number> {
  const answer = await program.session.executeAsync<{ ms: number; running: boolean; error: string }>(
    `const done = arguments[arguments.length - 1];
     const started = performance.now();
     window.__TARNWICK__.invoke(arguments[0], arguments[1]).then(
       (s) => done({ ms: performance.now() - started, running: !!(s && s.is_running), error: '' }),
       (e) => done({ ms: performance.now() - started, running: false, error: String(e) }));`,
    command,
    args,
  )
  expect(answer.error, `${name} answered an error`).toBe('')
  expect(answer.running, `${name} found no game`).toBe(true)
  return answer.ms
}

// A program of `binary` whose page has found the game.
async function started(binary: string): Promise<Program> {
  const program = await startProgram({ binary })
  programs.push(program)
  const { session } = program
  await waitFor(session, () =>
    session.executeAsync<boolean>(
      `const done = arguments[arguments.length - 1];
       window.__TARNWICK__.invoke('get_hearthstone_status', {}).then((s) => done(!!s.is_running), () => done(false));`,
    ),
  )
  return program
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]
}

it('answers the status and the placements with healthy lookups', { timeout: 1_800_000 }, async () => {
  releaseLock = await holdGameProcessLock()
  game = await startStandInGame(process.env.DISPLAY!, GAME)
  startLoad()
  const builds = OTHER ? [BINARY, OTHER] : [BINARY]
  const running = await Promise.all(builds.map(started))
  await sleep(SETTLE_MS)
  const all = new Map(builds.map((binary) => [binary, new Map<string, number[]>(COMMANDS.map(([name]) => [name, []]))]))
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, command, args] of COMMANDS) {
      // Each call of one build next to the same call of the other, which goes first in turn.
      for (let i = 0; i < builds.length; i++) {
        const which = (i + round) % builds.length
        all.get(builds[which])!.get(name)!.push(await roundTrip(running[which], name, command, args))
        await sleep(PAUSE_MS)
      }
    }
  }
  stopLoad()
  const figure = (binary: string, name: string) => {
    const ms = all.get(binary)!.get(name)!
    return { p50: percentile(ms, 0.5), p90: percentile(ms, 0.9), calls: ms.length }
  }
  const fixed = (value: number) => value.toFixed(1)
  console.log(`[lookup] page round trips beside a stand-in game, ${loadNote()}; this build: ${BINARY}${OTHER ? `; other: ${OTHER}` : ''}`)
  for (const [name] of COMMANDS) {
    const mine = figure(BINARY, name)
    let line = `[lookup] ${name}: p50 ${fixed(mine.p50)} ms, p90 ${fixed(mine.p90)} ms (${mine.calls} calls)`
    if (OTHER) {
      const other = figure(OTHER, name)
      line += `; other build p50 ${fixed(other.p50)} ms, p90 ${fixed(other.p90)} ms; ratio ${(mine.p50 / other.p50).toFixed(2)}`
      if (name.startsWith('align_')) expect.soft(mine.p50 / other.p50, name).toBeLessThanOrEqual(BUDGET)
    }
    console.log(line)
  }
})
