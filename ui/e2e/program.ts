// Starts the real program for end-to-end tests: under WebKitWebDriver (the
// program allows automation because TARNWICK_AUTOMATION=1 asks for it), or
// directly for checks from outside with the X tools. Needs DISPLAY (the test
// command runs everything under Xvfb).
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { Session } from './webdriver'

// The program's data directory below a HOME, as macOS names it.
export const DATA_DIR = ['Library', 'Application Support', 'com.tarnwick.app']

export const BINARY = process.env.TARNWICK_BINARY ?? resolve(__dirname, '../../build/src/lib/tarnwick')

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer()
    server.once('error', fail)
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : 0
      server.close(() => done(port))
    })
  })
}

export const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms))

// Bounds for waits. They are generous because the suite runs on a loaded
// machine right after the C++ tests: a start there can take many seconds, and
// a wait ends as soon as its condition holds, so a wide bound costs nothing
// when things go well.
export const START_TIMEOUT_MS = 60000
export const WAIT_TIMEOUT_MS = 30000

// The outside services point at a closed loopback port: tests never reach
// beyond this machine.
export const QUIET_SERVICES: Record<string, string> = {
  TARNWICK_API_BASE: 'http://127.0.0.1:9',
  TARNWICK_STORAGE_BASE: 'http://127.0.0.1:9',
  TARNWICK_CARD_ART_BASE: 'http://127.0.0.1:9',
  TARNWICK_CARD_DATA_URL: 'http://127.0.0.1:9/latest.json',
}

export interface Program {
  session: Session
  home: string
  driver: ChildProcess
  close(): Promise<void>
}

export interface StartOptions {
  env?: Record<string, string>
  home?: string
  // Another build's program, for a measurement that sets builds side by side.
  binary?: string
}

export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), 'tarnwick-e2e-'))
}

// ---------------------------------------------------------------------------
// Ending processes with everything they started

// The fields of /proc/<pid>/stat after the command name, the state letter
// first, or null when the process is gone.
export function statFields(pid: number): string[] | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    // The command name sits in parentheses and may hold spaces.
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  } catch {
    return null
  }
}

// The state letter and parent of a process from /proc, or null when it is gone.
function procStat(pid: number): { state: string; ppid: number } | null {
  const fields = statFields(pid)
  return fields && { state: fields[0], ppid: Number(fields[1]) }
}

// A dead process that is not yet reaped (state Z) can no longer act.
function alive(pid: number): boolean {
  const stat = procStat(pid)
  return stat !== null && stat.state !== 'Z' && stat.state !== 'X'
}

// `pid` and every process below it. The web view's helper processes are
// children of the program; once the program is gone they belong to init and
// can no longer be told apart, so the tree is read while the program runs.
export function processTree(pid: number): number[] {
  const children = new Map<number, number[]>()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    const stat = procStat(Number(entry))
    if (!stat) continue
    children.set(stat.ppid, [...(children.get(stat.ppid) ?? []), Number(entry)])
  }
  const tree = [pid]
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []))
  return tree
}

async function allGone(pids: number[], timeoutMs: number): Promise<boolean> {
  const deadline = Date.now() + timeoutMs
  while (pids.some(alive)) {
    if (Date.now() > deadline) return false
    await sleep(50)
  }
  return true
}

function signal(pids: number[], name: NodeJS.Signals) {
  for (const pid of pids) {
    try {
      process.kill(pid, name)
    } catch {
      // already gone
    }
  }
}

// The program's own process: the one below the driver that runs the binary.
export function corePid(driverPid: number): number {
  const found = processTree(driverPid).find((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === BINARY
    } catch {
      return false
    }
  })
  if (found === undefined) throw new Error('the program is not running')
  return found
}

// Ends the processes (those still running get SIGKILL) and waits until they
// are gone, so that nothing writes into a test's folders after the test.
export async function endProcesses(pids: number[]): Promise<void> {
  const running = pids.filter(alive)
  signal(running, 'SIGKILL')
  if (!(await allGone(running, WAIT_TIMEOUT_MS)))
    throw new Error(`processes ${running.filter(alive).join(', ')} survived SIGKILL`)
}

export interface Driver {
  base: string
  process: ChildProcess
  // Notes the processes the driver has started so far (the program and its
  // helpers), so that stop() can wait for them even after they left the tree.
  track(): void
  stop(): Promise<void>
}

// Settles when the child has ended, or could not start at all ('error'
// without 'exit', as when the command is missing).
export function exited(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done()
    child.once('exit', () => done())
    child.once('error', () => done())
  })
}

// Starts WebKitWebDriver on a free loopback port and waits until it answers.
// The port is free when chosen but another process may take it before the
// driver binds it; the driver then exits, and it starts again on a new port.
// Anything else the driver says goes to the test's standard error.
export async function startDriver(env: Record<string, string | undefined>): Promise<Driver> {
  const deadline = Date.now() + START_TIMEOUT_MS
  for (;;) {
    const port = await freePort()
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'ignore', 'inherit'],
    })
    let failed: Error | null = null
    child.once('error', (error) => (failed = error))
    const gone = exited(child)
    const known = new Set<number>()
    const driver: Driver = {
      base: `http://127.0.0.1:${port}`,
      process: child,
      track() {
        for (const pid of processTree(child.pid!)) known.add(pid)
      },
      // The driver ends the program it started when it ends; the program's
      // helpers follow it. Whatever is still there after that gets SIGKILL.
      async stop() {
        driver.track()
        const all = [...known]
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
        await gone
        if (!(await allGone(all, WAIT_TIMEOUT_MS))) {
          console.error(`WebKitWebDriver left ${all.filter(alive).join(', ')} running; ending them`)
          await endProcesses(all)
        }
      },
    }
    let died = false
    void gone.then(() => (died = true))
    for (;;) {
      if (died) break
      try {
        // Only our driver's answer counts: another server on the same port
        // would not speak WebDriver.
        const status = await fetch(driver.base + '/status', { signal: AbortSignal.timeout(5000) })
        const body = (await status.json()) as { value?: { ready?: boolean } }
        if (status.ok && body.value?.ready !== undefined) return driver
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) {
        await driver.stop()
        throw new Error(`WebKitWebDriver did not answer on port ${port} within ${START_TIMEOUT_MS} ms`)
      }
      await sleep(50)
    }
    if (failed) throw new Error(`WebKitWebDriver could not start: ${(failed as Error).message}`)
    if (Date.now() > deadline) throw new Error('WebKitWebDriver could not start')
  }
}

// Starts the program through a WebDriver session and waits until the main
// page has booted (its bridge is there and the root view is mounted). When
// any step fails the driver is stopped, and the program with it, so a failed
// start leaves nothing running.
export async function startProgram(options: StartOptions = {}): Promise<Program> {
  const home = options.home ?? makeHome()
  const driver = await startDriver({
    ...process.env,
    ...QUIET_SERVICES,
    HOME: home,
    TARNWICK_AUTOMATION: '1',
    // The program counts as the game only processes this test process
    // started: other test runs' stand-ins and a player's own game stay out.
    TARNWICK_TEST_GAME_ANCESTOR: String(process.pid),
    ...options.env,
  })
  let session: Session | null = null
  try {
    session = await Session.create(driver.base, options.binary ?? BINARY)
    const booted = session
    await waitFor(
      booted,
      () =>
        booted.execute<boolean>(
          'return document.readyState === "complete" && !!window.__TARNWICK__ && !!document.querySelector("#app > *")',
        ),
      START_TIMEOUT_MS,
    )
    driver.track()
  } catch (error) {
    await session?.delete()
    await driver.stop()
    if (!options.home) rmSync(home, { recursive: true, force: true })
    throw error
  }
  const started = session
  return {
    session: started,
    home,
    driver: driver.process,
    async close() {
      await started.delete()
      await driver.stop()
      if (!options.home) rmSync(home, { recursive: true, force: true })
    },
  }
}

export async function waitFor(
  session: Session | null,
  condition: () => Promise<boolean> | boolean,
  timeoutMs = WAIT_TIMEOUT_MS,
): Promise<void> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      if (await condition()) return
    } catch {
      // not ready yet
    }
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms`)
    await sleep(50)
  }
}

// Where the program keeps its web view's data, local storage among it.
const WEB_DATA = [...DATA_DIR, 'webview']

// Whether some file of the web view's data under `home` holds `text`, as
// UTF-8 or UTF-16 (the web view's storage keeps its values as UTF-16). The
// storage commits writes a while after the page makes them; a test that
// restarts the program waits for this first, as a person restarts later.
export function storedOnDisk(home: string, text: string): boolean {
  const folder = join(home, ...WEB_DATA)
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')]
  const walk = (dir: string): boolean =>
    readdirSync(dir, { withFileTypes: true }).some((entry) => {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) return walk(path)
      if (!entry.isFile()) return false
      const bytes = readFileSync(path)
      return needles.some((needle) => bytes.includes(needle))
    })
  return existsSync(folder) && walk(folder)
}

// Whether the page shows an element that `selector` finds.
export const present = (session: Session, selector: string) =>
  session.execute<boolean>(`return !!document.querySelector(${JSON.stringify(selector)})`)
