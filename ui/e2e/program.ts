// Starts the real program for end-to-end tests: under WebKitWebDriver (the
// program allows automation because TARNWICK_AUTOMATION=1 asks for it), or
// directly for checks from outside with the X tools. Needs DISPLAY (the test
// command runs everything under Xvfb).
import { execFileSync, spawn, type ChildProcess, type SpawnOptions } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync } from 'node:fs'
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
}

export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), 'tarnwick-e2e-'))
}

// ---------------------------------------------------------------------------
// Ending processes with everything they started

// The state letter and parent of a process from /proc, or null when it is gone.
function procStat(pid: number): { state: string; ppid: number } | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    // The command name sits in parentheses and may hold spaces.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    return { state: fields[0], ppid: Number(fields[1]) }
  } catch {
    return null
  }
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
function exited(child: ChildProcess): Promise<void> {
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
    session = await Session.create(driver.base, BINARY)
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
const WEB_DATA = ['Library', 'Application Support', 'com.tarnwick.app', 'webview']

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

// ---------------------------------------------------------------------------
// A desktop of its own: an X server with a window manager and a compositing
// manager (transparent windows composited as on a person's desktop), and a
// plain backdrop window in a colour the program never uses, so that what is
// transparent in a screenshot shows as that colour.

export const BACKDROP_COLOUR = '#475569'

export interface Desktop {
  display: string
  stop(): Promise<void>
}

export async function startDesktop(workFolder: string): Promise<Desktop> {
  const started: ChildProcess[] = []
  const quiet: SpawnOptions = { stdio: 'ignore' }
  const fdFile = join(workFolder, 'display-number')
  // The server keeps its screen in a file there: the picture a monitor would
  // show (see screenPicture).
  const server = spawn(
    'sh',
    ['-c', 'exec Xvfb -displayfd 3 -screen 0 1920x1080x24 -fbdir "$1" -nolisten tcp 3>"$0"', fdFile, workFolder],
    quiet,
  )
  started.push(server)
  const stop = async () => {
    for (const child of started.reverse()) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
    await Promise.all(started.map((child) => exited(child)))
  }
  try {
    let display = ''
    await waitFor(null, () => {
      display = existsSync(fdFile) ? readFileSync(fdFile, 'utf8').trim() : ''
      return display !== ''
    }, START_TIMEOUT_MS)
    const env = { ...process.env, DISPLAY: `:${display}` }
    const backdrop = join(workFolder, 'backdrop.png')
    execFileSync(CONVERT, ['-size', '1920x1080', `xc:${BACKDROP_COLOUR}`, backdrop])
    started.push(spawn('openbox', [], { ...quiet, env }))
    started.push(spawn('xcompmgr', [], { ...quiet, env }))
    started.push(spawn('display', ['-immutable', '-borderwidth', '0', '-geometry', '1920x1080+0+0', backdrop], { ...quiet, env }))
    // The backdrop is up once the screen shows its colour.
    await waitFor(null, () => {
      const root = join(workFolder, 'root.png')
      execFileSync('sh', ['-c', 'xwd -root -silent | /usr/bin/convert xwd:- -crop 1x1+1500+900 +repage "$0"', root], { env })
      const [r, g, b] = pixels(root, { x: 0, y: 0, width: 1, height: 1 })
      return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}` === BACKDROP_COLOUR
    }, START_TIMEOUT_MS)
    framebuffers.set(`:${display}`, join(workFolder, 'Xvfb_screen0'))
    return { display: `:${display}`, stop }
  } catch (error) {
    await stop()
    throw error
  }
}

// The framebuffer file of each desktop this process started, by display.
const framebuffers = new Map<string, string>()

// The screen as a person sees it, as a PNG: the X server's framebuffer where
// the desktop keeps one, else the root window's picture. The root window's
// picture is not the screen: a window whose visual differs from the root's
// (GTK's windows, 32-bit ones among them) may show there as what lies under
// it, though the screen shows the window.
export function screenPicture(file: string): string {
  const framebuffer = framebuffers.get(process.env.DISPLAY ?? '')
  if (framebuffer !== undefined && existsSync(framebuffer)) execFileSync(CONVERT, [`xwd:${framebuffer}`, file])
  else execFileSync('sh', ['-c', 'xwd -root -silent | /usr/bin/convert xwd:- "$0"', file])
  return file
}

// A screenshot of the screen (what a person sees, composited) around a
// window's rectangle, with a margin, saved in the screenshot folder.
export function keepScreenRegion(name: string, rect: { x: number; y: number; width: number; height: number }, margin = 24): string {
  mkdirSync(SCREENSHOTS, { recursive: true })
  const x = Math.max(0, rect.x - margin)
  const y = Math.max(0, rect.y - margin)
  const geometry = `${rect.width + 2 * margin}x${rect.height + 2 * margin}+${x}+${y}`
  const partial = join(SCREENSHOTS, `.${name}.${process.pid}.png`)
  screenPicture(partial)
  execFileSync(CONVERT, [partial, '-crop', geometry, '+repage', partial])
  const file = join(SCREENSHOTS, name)
  renameSync(partial, file)
  return file
}

// The alpha of one pixel of a window's own picture (0 transparent, 255
// opaque), read from its XWD dump: 32-bit windows keep their alpha there.
export function windowAlphaAt(windowId: string, x: number, y: number): number {
  const dump = execFileSync('xwd', ['-silent', '-id', windowId], { maxBuffer: 64 * 1024 * 1024 })
  const field = (index: number) => dump.readUInt32BE(index * 4)
  const headerSize = field(0)
  const byteOrder = field(7) // 0: least significant byte first
  const bitsPerPixel = field(11)
  const bytesPerLine = field(12)
  const colours = field(19)
  if (bitsPerPixel !== 32) return 255
  const at = headerSize + colours * 12 + y * bytesPerLine + x * 4
  const pixel = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)
  return pixel >>> 24
}

// Where a top-level window is on the screen (a window manager may have moved
// it), from the X server.
export function screenRect(windowId: string): { x: number; y: number; width: number; height: number } {
  const info = execFileSync('xwininfo', ['-id', windowId], { encoding: 'utf8' })
  const number = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1] ?? NaN)
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
  }
}

// ---------------------------------------------------------------------------
// Window "main" on a desktop with a window manager

const MAIN_TITLE = 'Tarnwick Overlay'

// The window manager puts the program's window into a frame of its own, so
// the window is found by its title anywhere in the tree.
export function programWindow(): string | null {
  try {
    const ids = execFileSync('xdotool', ['search', '--name', `^${MAIN_TITLE}$`], { encoding: 'utf8' }).trim().split('\n')
    return ids.find((id) => id !== '') ?? null
  } catch {
    return null
  }
}

export function viewable(id: string): boolean {
  try {
    return /Map State:\s+IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }))
  } catch {
    return false
  }
}

// Asks the core to show window "main" and waits until the X server shows it;
// answers its window id.
export async function onScreen(session: Session): Promise<string> {
  await waitFor(null, () => programWindow() !== null)
  const id = programWindow()!
  const shown = await session.executeAsync<boolean>(
    `const done = arguments[0];
     window.__TARNWICK__.invoke('show_overlay').then(() => done(true), () => done(false))`,
  )
  if (!shown) throw new Error('show_overlay was refused')
  await waitFor(null, () => viewable(id))
  return id
}

// Waits until the page has drawn its latest state and the screen shows it at
// the probe point (relative to the window).
export async function settled(session: Session, id: string, probe: { x: number; y: number }): Promise<void> {
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  const folder = mkdtempSync(join(tmpdir(), 'tarnwick-probe-'))
  const file = join(folder, 'probe.png')
  try {
    await waitFor(null, () => {
      // Read each time: the window manager may still be moving the window.
      const rect = screenRect(id)
      execFileSync('sh', ['-c', 'xwd -root -silent | /usr/bin/convert xwd:- -crop 1x1+"$0"+"$1" +repage "$2"', String(rect.x + probe.x), String(rect.y + probe.y), file])
      const [r, g, b] = pixels(file, { x: 0, y: 0, width: 1, height: 1 })
      return r + g + b > 30
    })
  } finally {
    rmSync(folder, { recursive: true, force: true })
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
// (a window of an earlier run may linger for a moment). Without a window
// manager the top-level windows are the root's children; listing only those
// is one query, where walking the whole tree fails as soon as any window in
// it (a starting program makes and drops many) goes away during the walk.
export function findXWindow(title: string, pid?: number): XWindow | null {
  let tree: string
  try {
    tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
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

// Whether a pop-up menu window is on screen. A menu takes the keyboard grab
// before it maps its window, so once it shows, keys go to the menu.
export function popupMenuShown(): boolean {
  let tree: string
  try {
    tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
  } catch {
    return false
  }
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((match) => match[1])
  const viewable = (id: string) => {
    try {
      return /Map State:\s+IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }))
    } catch {
      return false // gone since the listing
    }
  }
  return ids.some((id) => xProperty(id, '_NET_WM_WINDOW_TYPE').includes('_NET_WM_WINDOW_TYPE_POPUP_MENU') && viewable(id))
}

export function xProperty(id: string, name: string): string {
  try {
    return execFileSync('xprop', ['-id', id, name], { encoding: 'utf8' }).trim()
  } catch {
    return ''
  }
}

const CONVERT = '/usr/bin/convert'

// Where the suite keeps the pictures a person looks at.
export const SCREENSHOTS = resolve(__dirname, '../../build/e2e-screenshots')

// A screenshot of a window under `name` in the screenshot folder, taken once
// the page has drawn its latest state (two animation frames later) and the
// picture shows paint at `probe` (a point of the page that a view covers:
// right after a window is mapped the X server still shows it black). Written
// beside the folder's file first and moved in one step, so a reader never
// sees half of it.
export async function keepScreenshotOf(
  session: Session,
  windowId: string,
  name: string,
  probe: { x: number; y: number },
): Promise<string> {
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  mkdirSync(SCREENSHOTS, { recursive: true })
  const partial = join(SCREENSHOTS, `.${name}.${process.pid}.png`)
  await waitFor(null, () => {
    screenshot(windowId, partial)
    const [r, g, b] = pixels(partial, { ...probe, width: 1, height: 1 })
    return r + g + b > 30
  })
  const file = join(SCREENSHOTS, name)
  renameSync(partial, file)
  return file
}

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
