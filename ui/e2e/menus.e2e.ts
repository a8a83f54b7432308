// The tray icon and the menus under a real session bus, and the asset
// protocol for the card-image cache. The Ayatana indicator publishes its menu
// over D-Bus (com.canonical.dbusmenu), which is what a panel shows and clicks;
// the test reads and clicks it the same way.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { BINARY, START_TIMEOUT_MS, endProcesses, makeHome, processTree, startDriver, startProgram, waitFor, type Driver, type Program } from './program'
import { popupMenuShown } from './screen'
import { Session } from './webdriver'

const ITEM_PATH = '/org/ayatana/NotificationItem/com_tarnwick_app'
const MENU_PATH = ITEM_PATH + '/Menu'
// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
)
// Keeps the background card-data sync off the network.
const OFFLINE = { TARNWICK_CARD_DATA_URL: 'http://127.0.0.1:9/latest.json', TARNWICK_STORAGE_BASE: 'http://127.0.0.1:9' }

let bus: ChildProcess
let address = ''
const homes: string[] = []

function home(): string {
  const folder = makeHome()
  homes.push(folder)
  return folder
}

function gdbus(...args: string[]): string {
  return execFileSync('gdbus', ['call', '--session', '--timeout', '30', ...args], {
    encoding: 'utf8',
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'ignore'],
  })
}

// The unique bus name of the connection that serves the tray menu of `pid`.
function menuOwner(pid?: number): string | null {
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.ListNames').match(/:1\.\d+/g) ?? []
  for (const name of names) {
    try {
      if (pid !== undefined) {
        const owner = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
          'org.freedesktop.DBus.GetConnectionUnixProcessID', name)
        if (!owner.includes(`uint32 ${pid},`)) continue
      }
      gdbus('--dest', name, '--object-path', MENU_PATH, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]')
      return name
    } catch {
      // not the tray's connection
    }
  }
  return null
}

interface MenuItem {
  id: number
  label?: string
  separator: boolean
}

function menuItems(owner: string): MenuItem[] {
  const layout = gdbus('--dest', owner, '--object-path', MENU_PATH, '--method', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]')
  const items: MenuItem[] = []
  for (const match of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const props = match[2]
    if (/'visible': <false>/.test(props)) continue
    const label = /'label': <'([^']*)'>/.exec(props)?.[1]
    items.push({ id: Number(match[1]), label, separator: /'type': <'separator'>/.test(props) })
  }
  return items
}

function click(owner: string, id: number) {
  gdbus('--dest', owner, '--object-path', MENU_PATH, '--method', 'com.canonical.dbusmenu.Event', '--', String(id), 'clicked',
    '<int32 0>', '0')
}

beforeAll(async () => {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] })
  address = await new Promise<string>((done) => {
    let text = ''
    bus.stdout!.on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) done(text.split('\n')[0].trim())
    })
  })
})

afterAll(() => {
  bus?.kill('SIGTERM')
  for (const folder of homes.splice(0)) rmSync(folder, { recursive: true, force: true })
})

describe('tray menu', () => {
  let program: Program | null = null
  let running: ChildProcess | null = null
  // The program and its helpers, noted while it runs: the helpers outlive a
  // program that quits by a moment and write into its folder until they end.
  const started: number[] = []

  afterEach(async () => {
    await program?.close()
    program = null
    await endProcesses(started.splice(0))
    running = null
  })

  it('holds the five items; "toggle_tracker" sends "tray-toggle-tracker", a middle click shows the dashboard', async () => {
    program = await startProgram({ home: home(), env: { DBUS_SESSION_BUS_ADDRESS: address, ...OFFLINE } })
    let owner: string | null = null
    await waitFor(null, () => (owner = menuOwner()) !== null)
    const items = menuItems(owner!)
    expect(items.map((item) => (item.separator ? '-' : item.label))).toEqual([
      '打开银砂大厅',
      '对战记牌器',
      '检查更新',
      '-',
      '退出银砂 (Exit)',
    ])

    await program.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__events = [];
      // Listening is a round trip to the core: clicks come once it is done.
      Promise.all(['tray-toggle-tracker', 'tray-show-dashboard', 'tray-check-update'].map((name) =>
        window.__TARNWICK__.listen(name, (event) => window.__events.push([name, event.payload])))).then(() => done());`)
    click(owner!, items[1].id)
    await waitFor(program.session, () => program!.session.execute<boolean>('return window.__events.length === 1'))
    expect(await program.session.execute('return window.__events')).toEqual([['tray-toggle-tracker', null]])

    // The indicator reports no left click; its secondary activation (a middle
    // click on the icon) does what the left click does: show the dashboard.
    gdbus('--dest', owner!, '--object-path', ITEM_PATH, '--method', 'org.kde.StatusNotifierItem.SecondaryActivate',
      '--', '0', '0')
    await waitFor(program.session, () => program!.session.execute<boolean>('return window.__events.length === 2'))
    expect(await program.session.execute('return window.__events[1]')).toEqual(['tray-show-dashboard', null])
  })

  it('"quit" ends the program with status 0', async () => {
    running = spawn(BINARY, [], {
      env: { ...process.env, HOME: home(), DBUS_SESSION_BUS_ADDRESS: address, ...OFFLINE },
      stdio: 'ignore',
    })
    let owner: string | null = null
    await waitFor(null, () => (owner = menuOwner(running!.pid)) !== null)
    const quit = menuItems(owner!).find((item) => item.label === '退出银砂 (Exit)')!
    started.push(...processTree(running.pid!))
    const exited = new Promise<number | null>((done) => running!.once('exit', (code) => done(code)))
    click(owner!, quit.id)
    expect(await exited).toBe(0)
  })
})

describe('commands under the desktop backend', () => {
  let program: Program

  beforeAll(async () => {
    const folder = home()
    const cache = join(folder, 'Library', 'Application Support', 'com.tarnwick.app', 'card_cache')
    mkdirSync(join(cache, 'nested'), { recursive: true })
    writeFileSync(join(cache, 'CS2_029.png'), PNG)
    writeFileSync(join(cache, 'nested', 'deep.png'), PNG)
    program = await startProgram({ home: folder, env: OFFLINE })
  })

  afterAll(async () => {
    await program?.close()
  })

  function loads(path: string): Promise<string> {
    return program.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = new Image();
       img.onload = () => done('loaded ' + img.naturalWidth);
       img.onerror = () => done('refused');
       img.src = window.__TARNWICK__.convertFileSrc(arguments[0]);`,
      path,
    )
  }

  it('the asset protocol serves a PNG directly in the card-image folder, not one in a subfolder', async () => {
    const home = program.home
    const cache = join(home, 'Library', 'Application Support', 'com.tarnwick.app', 'card_cache')
    expect(await loads(join(cache, 'CS2_029.png'))).toBe('loaded 1')
    expect(await loads(join(cache, 'nested', 'deep.png'))).toBe('refused')
    expect(await loads(join(home, 'Library', 'Application Support', 'com.tarnwick.app', 'telemetry-client-id.txt'))).toBe(
      'refused',
    )
  })

  it('show_badge_context_menu pops the five entries up at the pointer; the second sends "tray-toggle-tracker"', async () => {
    const session = program.session
    await session.setWindowRect({ x: 0, y: 0 })
    await waitFor(session, () => session.execute<boolean>('return document.visibilityState === "visible"'))
    execFileSync('xdotool', ['mousemove', '100', '100'])
    await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__events = [];
      window.__TARNWICK__.listen('tray-toggle-tracker', (event) => window.__events.push(event.payload)).then(() => done());`)
    expect(popupMenuShown()).toBe(false)
    const answer = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__TARNWICK__.invoke('show_badge_context_menu').then((v) => done({ ok: v }), (e) => done({ error: e }));`,
    )
    expect(answer).toEqual({ ok: null })
    // The menu holds the keyboard while it is open: down twice is the second
    // entry, "toggle_tracker". The command answers before the menu is on
    // screen; keys sent earlier would go to the page.
    await waitFor(null, popupMenuShown)
    execFileSync('xdotool', ['key', 'Down', 'Down', 'Return'])
    await waitFor(session, () => session.execute<boolean>('return window.__events.length === 1'))
    expect(await session.execute('return window.__events')).toEqual([null])
  })
})

// The program under WebKitWebDriver through a wrapper that records its exit
// status, which the driver itself does not report.
async function startRecordingStatus(folder: string, statusFile: string): Promise<{ session: Session; driver: Driver }> {
  const wrapper = join(folder, 'record-status.sh')
  writeFileSync(wrapper, `#!/bin/sh\n"${BINARY}" "$@"\necho $? > "${statusFile}"\n`)
  chmodSync(wrapper, 0o755)
  const driver = await startDriver({ ...process.env, HOME: folder, TARNWICK_AUTOMATION: '1', ...OFFLINE })
  try {
    const session = await Session.create(driver.base, wrapper)
    await waitFor(session, () => session.execute<boolean>('return !!window.__TARNWICK__'), START_TIMEOUT_MS)
    driver.track()
    return { session, driver }
  } catch (error) {
    await driver.stop()
    throw error
  }
}

describe('exit_app under the desktop backend', () => {
  it('ends the program with status 0', async () => {
    const folder = home()
    const statusFile = join(folder, 'status')
    const { session, driver } = await startRecordingStatus(folder, statusFile)
    try {
      // The page may go away before the driver hears back.
      await session.execute('window.__TARNWICK__.invoke("exit_app").catch(() => {})').catch(() => {})
      await waitFor(null, () => existsSync(statusFile) && readFileSync(statusFile, 'utf8').trim() !== '')
      expect(readFileSync(statusFile, 'utf8').trim()).toBe('0')
    } finally {
      await session.delete()
      await driver.stop()
    }
  })
})
