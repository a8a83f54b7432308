// A game for end-to-end tests: a stand-in game process with its window (the
// test build's stand-in window program started under the game's name), the
// game-process lock that keeps such tests from overlapping across the
// machine, and a real Power.log written into a home folder's log folder at a
// multiple of the game's own pace.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, appendFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { sleep, waitFor, START_TIMEOUT_MS } from './program'

export const STAND_IN_WINDOW =
  process.env.TARNWICK_STAND_IN_WINDOW ?? resolve(__dirname, '../../build/tests/tarnwick_stand_in_window')
export const FIXTURE_LOGS = resolve(__dirname, '../../tests/fixtures/logs')
const LOCK_FILE = join(tmpdir(), 'tarnwick-game-process-tests.lock')

// The same lock file the C++ tests take around their stand-in games, held by
// a flock child for as long as the test needs it.
export async function holdGameProcessLock(): Promise<() => Promise<void>> {
  const holder = spawn('flock', [LOCK_FILE, '-c', 'echo locked; exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] })
  await new Promise<void>((done, fail) => {
    holder.stdout!.once('data', () => done())
    holder.once('exit', () => fail(new Error('flock ended before it held the game-process lock')))
  })
  return async () => {
    holder.stdin!.end()
    if (holder.exitCode === null) await new Promise((done) => holder.once('exit', done))
  }
}

export interface StandInGame {
  process: ChildProcess
  windowId: string
  // Button presses the game window received, as "x y" in its own pixels.
  clicks(): string[]
  stop(): Promise<void>
}

export async function startStandInGame(
  display: string,
  geometry: { x: number; y: number; width: number; height: number },
  name = 'Hearthstone',
): Promise<StandInGame> {
  if (!existsSync(STAND_IN_WINDOW)) throw new Error(`the stand-in game window is not built: ${STAND_IN_WINDOW}`)
  const folder = mkdtempSync(join(tmpdir(), 'tarnwick-test-game-'))
  const program = join(folder, name)
  symlinkSync(STAND_IN_WINDOW, program)
  const ready = join(folder, 'ready')
  const clicks = join(folder, 'clicks')
  const { x, y, width, height } = geometry
  const child = spawn(
    program,
    ['--title', name, '--geometry', `${width}x${height}+${x}+${y}`, '--clicks', clicks, '--ready', ready],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' },
  )
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL')
      await new Promise((done) => child.once('exit', done))
    }
    rmSync(folder, { recursive: true, force: true })
  }
  try {
    await waitFor(null, () => existsSync(ready) && readFileSync(ready, 'utf8').trim() !== '', START_TIMEOUT_MS)
  } catch (error) {
    await stop()
    throw error
  }
  return {
    process: child,
    windowId: readFileSync(ready, 'utf8').trim(),
    clicks: () => (existsSync(clicks) ? readFileSync(clicks, 'utf8').split('\n').filter((line) => line !== '') : []),
    stop,
  }
}

// The game's log folder inside a home folder, as the game names a session.
export function gameLogFolder(home: string, session = 'Hearthstone_2026_12_12_15_03_00'): string {
  const folder = join(home, 'Library', 'Logs', 'Unity', session)
  mkdirSync(folder, { recursive: true })
  return folder
}

const STAMP = /^[A-Z] (\d{2}):(\d{2}):(\d{2})\.(\d+)/

function lineMs(line: string): number | null {
  const match = STAMP.exec(line)
  if (!match) return null
  const [, h, m, s, fraction] = match
  return ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000 + Number(`0.${fraction}`) * 1000
}

// Writes a log's lines into `target` as the game would have, `pace` times
// faster. `until(index)` lets a test stop at a line (the line is not yet
// written) and go on later.
export class PacedLog {
  readonly lines: string[]
  private next = 0
  private lastMs: number | null = null

  constructor(
    source: string,
    private readonly target: string,
    private readonly pace: number,
  ) {
    this.lines = readFileSync(source, 'utf8').split(/\r?\n/)
    if (this.lines.at(-1) === '') this.lines.pop()
    writeFileSync(target, '')
  }

  get position(): number {
    return this.next
  }

  indexOf(pattern: RegExp, from = 0): number {
    const index = this.lines.findIndex((line, i) => i >= from && pattern.test(line))
    if (index < 0) throw new Error(`no line matches ${pattern}`)
    return index
  }

  async writeUntil(stop: number): Promise<void> {
    const started = Date.now()
    let firstMs: number | null = null
    let batch: string[] = []
    const flush = () => {
      if (batch.length > 0) appendFileSync(this.target, batch.join('\n') + '\n')
      batch = []
    }
    while (this.next < Math.min(stop, this.lines.length)) {
      const line = this.lines[this.next]
      const ms = lineMs(line)
      if (ms !== null) {
        // A line stamped just after midnight follows one just before it.
        let at = ms
        if (this.lastMs !== null && at < this.lastMs - 12 * 3600_000) at += 24 * 3600_000
        firstMs ??= at
        const due = started + (at - firstMs) / this.pace
        if (due > Date.now()) {
          flush()
          await sleep(due - Date.now())
        }
        this.lastMs = at
      }
      batch.push(line)
      this.next++
    }
    flush()
  }
}

// A game-memory document (read by the scanner helper) of a player in the
// game's deck picker with one Priest deck selected.
export function deckPickerMemory(deckId: number, cards: Array<[string, number]>): unknown {
  return {
    system: { frontmost_is_game: true },
    reader: { attached: true },
    memory: {
      battleTag: 'Player#1234',
      decks: [
        {
          id: deckId,
          name: '神圣法术牧',
          hero: 'HERO_09',
          type: 1,
          formatType: 2,
          cards: cards.map(([cardId, count]) => ({ cardId, count })),
        },
      ],
      sceneMgrState: { mode: 7, transitioning: false },
      deckPickerState: { selectedDeck: deckId, visualsFormatType: 2 },
      deckPickerDecksOnPage: [{ isSelected: true, deckId }],
    },
  }
}
