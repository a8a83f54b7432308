// Starts the real program for end-to-end tests: under WebKitWebDriver (the
// program allows automation because TARNWICK_AUTOMATION=1 asks for it), or
// directly for checks from outside with the X tools. Needs DISPLAY (the test
// command runs everything under Xvfb).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { Session } from './webdriver'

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

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms))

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
}

export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), 'tarnwick-e2e-'))
}

// Starts the program through a WebDriver session and waits until the main
// page has booted (its bridge is there and the root view is mounted).
export async function startProgram(options: StartOptions = {}): Promise<Program> {
  const home = options.home ?? makeHome()
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...QUIET_SERVICES, HOME: home, TARNWICK_AUTOMATION: '1', ...options.env },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  const base = `http://127.0.0.1:${port}`
  for (let i = 0; ; i++) {
    try {
      const status = await fetch(base + '/status')
      if (status.ok) break
    } catch {
      if (i > 100) throw new Error('WebKitWebDriver did not start')
    }
    await sleep(50)
  }
  const session = await Session.create(base, BINARY)
  await waitFor(session, () =>
    session.execute<boolean>(
      'return document.readyState === "complete" && !!window.__TARNWICK__ && !!document.querySelector("#app > *")',
    ),
  )
  return {
    session,
    home,
    driver,
    async close() {
      await session.delete()
      driver.kill('SIGTERM')
      await new Promise((done) => (driver.exitCode !== null ? done(null) : driver.once('exit', done)))
      if (!options.home) rmSync(home, { recursive: true, force: true })
    },
  }
}

export async function waitFor(
  session: Session | null,
  condition: () => Promise<boolean> | boolean,
  timeoutMs = 10000,
): Promise<void> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      if (await condition()) return
    } catch {
      // not ready yet
    }
    if (Date.now() > deadline) throw new Error('condition not met in time')
    await sleep(50)
  }
}

// ---------------------------------------------------------------------------
// Outside checks with the X tools

export interface XWindow {
  id: string
  width: number
  height: number
  mapped: boolean
}

// The top-level window with this title; with `pid`, only one of that process
// (a window of an earlier run may linger for a moment).
export function findXWindow(title: string, pid?: number): XWindow | null {
  let tree: string
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })
  } catch {
    return null
  }
  const ids = tree
    .split('\n')
    .filter((l) => l.includes(`"${title}"`))
    .map((l) => l.trim().split(/\s+/)[0])
    .filter((candidate) => pid === undefined || xProperty(candidate, '_NET_WM_PID').endsWith(`= ${pid}`))
  if (ids.length === 0) return null
  const id = ids[0]
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' })
  const number = (label: string) => Number(new RegExp(`${label}:\\s+(\\d+)`).exec(info)?.[1] ?? NaN)
  return {
    id,
    width: number('Width'),
    height: number('Height'),
    mapped: /Map State:\s+IsViewable/.test(info),
  }
}

export function xProperty(id: string, name: string): string {
  try {
    return execFileSync('xprop', ['-id', id, name], { encoding: 'utf8' }).trim()
  } catch {
    return ''
  }
}

const CONVERT = '/usr/bin/convert'

// A screenshot of one window (xwd), saved as PNG; answers the file's path.
export function screenshot(windowId: string, file: string): string {
  const xwd = file.replace(/\.png$/, '.xwd')
  execFileSync('sh', ['-c', `xwd -silent -id "$0" > "$1"`, windowId, xwd])
  execFileSync(CONVERT, [xwd, file])
  rmSync(xwd, { force: true })
  return file
}

// The raw RGB bytes of a rectangle of a PNG.
export function pixels(file: string, rect: { x: number; y: number; width: number; height: number }): Buffer {
  const geometry = `${Math.round(rect.width)}x${Math.round(rect.height)}+${Math.round(rect.x)}+${Math.round(rect.y)}`
  return execFileSync(CONVERT, [file, '-crop', geometry, '+repage', '-depth', '8', 'rgb:-'], {
    maxBuffer: 64 * 1024 * 1024,
  })
}
