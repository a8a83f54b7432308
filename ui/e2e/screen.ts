// What the end-to-end tests see of the screen: a desktop of its own with a
// window manager and a compositing manager, the main window on it, the X
// tools that find windows and read their properties, and the screenshots a
// person looks at. Needs DISPLAY.
import { execFileSync, spawn, type ChildProcess, type SpawnOptions } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll } from 'vitest'
import { START_TIMEOUT_MS, exited, waitFor } from './program'
import type { Session } from './webdriver'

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
  let display = ''
  // The clients first, the X server last, each ended in turn; then nothing
  // of the server may be left in the temporary folder.
  const stop = async () => {
    const files = serverFiles(display)
    for (const child of [...started].reverse()) await endGently(child)
    const left = files.filter((file) => file.stillThere())
    if (left.length > 0) throw new Error(`the X server :${display} left ${left.map((file) => file.path).join(' and ')} behind`)
  }
  try {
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
    await stop().catch((left: unknown) => console.error(left))
    throw error
  }
}

// The desktop and work folder of one test file, made before its first test
// and taken away after its last, once `cleanUp` has ended what the file
// started on it (programs, stand-in games, servers). Every X tool and program
// of the file uses the desktop's display meanwhile.
export interface FileDesktop {
  display: string
  work: string
}

export function desktopOfFile(name: string, cleanUp: () => Promise<void> = async () => {}): FileDesktop {
  const file: FileDesktop = { display: '', work: '' }
  const savedDisplay = process.env.DISPLAY
  let desktop: Desktop | undefined
  beforeAll(async () => {
    file.work = mkdtempSync(join(tmpdir(), `tarnwick-${name}-`))
    desktop = await startDesktop(file.work)
    file.display = desktop.display
    process.env.DISPLAY = desktop.display
  })
  afterAll(async () => {
    try {
      await cleanUp()
    } finally {
      process.env.DISPLAY = savedDisplay
      await desktop?.stop()
      if (file.work) rmSync(file.work, { recursive: true, force: true })
    }
  })
  return file
}

// How long a desktop process has after SIGTERM before it gets SIGKILL.
const END_TIMEOUT_MS = 10000

// Ends the child with SIGTERM and waits for it; SIGKILL only when it has not
// ended within the bound. An X server removes its socket and lock file as it
// ends by itself; SIGKILL leaves them in the temporary folder.
async function endGently(child: ChildProcess): Promise<void> {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return
  const gone = exited(child)
  child.kill('SIGTERM')
  let timer: NodeJS.Timeout | undefined
  const late = new Promise<boolean>((done) => (timer = setTimeout(() => done(true), END_TIMEOUT_MS)))
  if (await Promise.race([gone.then(() => false), late])) {
    child.kill('SIGKILL')
    await gone
  }
  clearTimeout(timer)
}

// The socket and the lock file of the X server on this display, each with a
// test for whether this server's own is still there: another server may take
// the number, and the names with it, as soon as this one is gone.
function serverFiles(display: string): { path: string; stillThere(): boolean }[] {
  if (display === '') return []
  const socket = `/tmp/.X11-unix/X${display}`
  const lock = `/tmp/.X${display}-lock`
  const inode = (path: string) => {
    try {
      return statSync(path).ino
    } catch {
      return null
    }
  }
  const socketInode = inode(socket)
  const lockOwner = (): string | null => {
    try {
      return readFileSync(lock, 'utf8').trim()
    } catch {
      return null
    }
  }
  const owner = lockOwner()
  return [
    { path: socket, stillThere: () => socketInode !== null && inode(socket) === socketInode },
    { path: lock, stillThere: () => owner !== null && lockOwner() === owner },
  ]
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

// Window "main" goes away and comes back when its mode changes: the search
// waits for it, since the X tools given no window wait for a click instead.
export async function shownMainWindow(): Promise<string> {
  let id: string | null = null
  await waitFor(null, () => (id = mainWindowId()) !== null)
  return id!
}

export function mainWindowId(): string | null {
  try {
    const ids = execFileSync('xdotool', ['search', '--name', `^${MAIN_TITLE}$`], { encoding: 'utf8' }).trim().split('\n')
    return ids.find((id) => id !== '') ?? null
  } catch {
    return null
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
      const [r, g, b] = pixels(screenPicture(file), { x: rect.x + probe.x, y: rect.y + probe.y, width: 1, height: 1 })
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

// A property of a window, or of the root window when `id` is "root".
export function xProperty(id: string, name: string): string {
  try {
    return execFileSync('xprop', [...(id === 'root' ? ['-root'] : ['-id', id]), name], { encoding: 'utf8' }).trim()
  } catch {
    return ''
  }
}

// What the window manager keeps of a window's floating settings: above
// other windows, off the taskbar and the pager, and on every workspace
// (openbox keeps that as the desktop number "all" rather than a state).
export const FLOATING_SETTINGS = ['above', 'off the taskbar', 'off the pager', 'on every workspace']
const ALL_DESKTOPS = 0xffffffff

export function floatingSettings(id: string): string[] {
  const states = xProperty(id, '_NET_WM_STATE').split('=')[1]?.split(',').map((state) => state.trim()) ?? []
  const desktop = Number(/= (\d+)$/.exec(xProperty(id, '_NET_WM_DESKTOP'))?.[1] ?? NaN)
  const kept = {
    above: states.includes('_NET_WM_STATE_ABOVE'),
    'off the taskbar': states.includes('_NET_WM_STATE_SKIP_TASKBAR'),
    'off the pager': states.includes('_NET_WM_STATE_SKIP_PAGER'),
    'on every workspace': desktop === ALL_DESKTOPS || states.includes('_NET_WM_STATE_STICKY'),
  }
  return FLOATING_SETTINGS.filter((setting) => kept[setting as keyof typeof kept])
}

// The window that has the keyboard focus, as the window manager says.
export function activeWindow(): number {
  return Number(/# (0x[0-9a-f]+)/.exec(xProperty('root', '_NET_ACTIVE_WINDOW'))?.[1] ?? NaN)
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

// ---------------------------------------------------------------------------
// Stacking, compositing and the clipboard, as another X client sees them

// The window that holds `id` among the root's children: the window
// manager's frame around it.
export function topLevelOf(id: string): number {
  let current = Number(id)
  for (;;) {
    const info = execFileSync('xwininfo', ['-id', String(current), '-tree'], { encoding: 'utf8' })
    const parent = /Parent window id: (0x[0-9a-f]+)( \(the root window\))?/.exec(info)
    if (!parent || parent[2]) return current
    current = Number(parent[1])
  }
}

// Whether the X server stacks window `upper` above window `lower`: xwininfo
// lists the root's children from the top down.
export function stackedAbove(upper: string, lower: string): boolean {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
  const order = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((match) => Number(match[1]))
  const [top, bottom] = [order.indexOf(topLevelOf(upper)), order.indexOf(topLevelOf(lower))]
  return top >= 0 && bottom >= 0 && top < bottom
}

// The share of a window's opaque pixels that the composited screen shows as
// the window has them (X keeps 32-bit pictures premultiplied); the
// screen's picture is written into `folder`.
export function shownOnScreen(windowId: string, folder: string): number {
  const rect = screenRect(windowId)
  const own = execFileSync('xwd', ['-silent', '-id', windowId], { maxBuffer: 64 * 1024 * 1024 })
  const field = (index: number) => own.readUInt32BE(index * 4)
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, colours] = [field(0), field(7), field(11), field(12), field(19)]
  if (bitsPerPixel !== 32) return 0
  const screen = pixels(screenPicture(join(folder, 'screen.png')), rect)
  let opaque = 0
  let same = 0
  for (let y = 0; y < rect.height; y++) {
    for (let x = 0; x < rect.width; x++) {
      const at = headerSize + colours * 12 + y * bytesPerLine + x * 4
      const pixel = byteOrder === 0 ? own.readUInt32LE(at) : own.readUInt32BE(at)
      if (pixel >>> 24 !== 255) continue
      opaque++
      const i = (y * rect.width + x) * 3
      const close = (a: number, b: number) => Math.abs(a - b) <= 2
      if (close(screen[i], (pixel >>> 16) & 0xff) && close(screen[i + 1], (pixel >>> 8) & 0xff) && close(screen[i + 2], pixel & 0xff)) same++
    }
  }
  return opaque > 0 ? same / opaque : 0
}

// A viewable window of the program with this title.
export async function waitForWindow(title: string): Promise<string> {
  let found = ''
  await waitFor(null, () => {
    try {
      found = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0]
    } catch {
      found = ''
    }
    return found !== ''
  })
  return found
}

// Whether another X client reads this text from the clipboard.
export function clipboardHolds(text: string): boolean {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000 }) === text
  } catch {
    return false
  }
}
