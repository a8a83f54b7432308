// The program as a person (and the X server) sees it: window "main" before it
// is shown, a start with standard output closed, the rendered page with its
// Chinese text, and local storage that survives a restart.
import { spawn, type ChildProcess } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readlinkSync, renameSync, rmSync } from 'node:fs'
import { basename, join, resolve } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { BINARY, QUIET_SERVICES, endProcesses, makeHome, processTree, startProgram, storedOnDisk, waitFor, type Program } from './program'
import { findXWindow, pixels, screenshot, xProperty } from './screen'

const TITLE = 'Tarnwick Overlay'
const SHOTS = resolve(__dirname, '../../build/e2e-screenshots')

let running: ChildProcess | null = null
let program: Program | null = null
const homes: string[] = []

function home(): string {
  const folder = makeHome()
  homes.push(folder)
  return folder
}

afterEach(async () => {
  // The program's web helpers write into its folder too: all of them end
  // before the folder goes.
  if (running && running.exitCode === null) await endProcesses(processTree(running.pid!))
  running = null
  await program?.close()
  program = null
  for (const folder of homes.splice(0)) rmSync(folder, { recursive: true, force: true })
})

// Keeps a copy of a picture in the screenshot folder, replaced in one step so
// a reader never sees half of it.
function keepScreenshot(file: string) {
  mkdirSync(SHOTS, { recursive: true })
  const partial = join(SHOTS, `.${basename(file)}.${process.pid}`)
  copyFileSync(file, partial)
  renameSync(partial, join(SHOTS, basename(file)))
}

// Starts the program directly; `closeStdout` starts it with descriptor 1
// closed. Its standard error goes to the test's, for a failure's story.
function launch(home: string, closeStdout: boolean): ChildProcess {
  const command = closeStdout ? 'exec "$0" >&-' : 'exec "$0"'
  return spawn('sh', ['-c', command, BINARY], {
    // Only processes this test process started may count as the game.
    env: { ...process.env, ...QUIET_SERVICES, HOME: home, TARNWICK_TEST_GAME_ANCESTOR: String(process.pid) },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
}

describe('window "main" from outside', () => {
  it('exists at start, unmapped, 960 x 760 and undecorated', async () => {
    running = launch(home(), false)
    await waitFor(null, () => (findXWindow(TITLE, running!.pid)?.width ?? 0) > 0, 30000)
    const window = findXWindow(TITLE, running!.pid)!
    expect(window.mapped).toBe(false)
    expect([window.width, window.height]).toEqual([960, 760])
    // Motif hints with the decorations flag set and no decorations asked for.
    expect(xProperty(window.id, '_MOTIF_WM_HINTS')).toMatch(/= 0x2, 0x0, 0x0/)
  })

  it('starts with standard output closed and keeps descriptor 1 on /dev/null', async () => {
    running = launch(home(), true)
    await waitFor(null, () => findXWindow(TITLE, running!.pid) !== null, 30000)
    expect(running.exitCode).toBeNull()
    expect(readlinkSync(`/proc/${running.pid}/fd/1`)).toBe('/dev/null')
  })
})

describe('the page', () => {
  it('renders with legible Chinese text once the window is shown', async () => {
    program = await startProgram()
    const session = program.session
    // Until the page can ask for it (show_overlay), the test shows the window.
    await session.setWindowRect({ x: 0, y: 0 })
    await waitFor(null, () => findXWindow(TITLE)?.mapped === true)
    await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=frame]")'))
    // The pictures the test reads are its own (suites in the same checkout
    // may run side by side); the last one is kept in the screenshot folder.
    const file = join(home(), 'main-window.png')
    const panelColour = () => [...pixels(file, { x: 40, y: 200, width: 1, height: 1 })]
    try {
      // Painting follows the map; take pictures until the page is in one.
      await waitFor(null, () => {
        screenshot(findXWindow(TITLE)!.id, file)
        return panelColour().join() === [0x0f, 0x17, 0x2a].join()
      })

      // Two different Chinese characters must give two different pictures with
      // ink in them: missing glyphs would all be the same empty box.
      const rects = await session.execute<Array<{ x: number; y: number; width: number; height: number }>>(`
        const node = document.querySelector('#desktop-tab-history .tab-label').firstChild;
        return [0, 1, 2].map((i) => {
          const range = document.createRange();
          range.setStart(node, i); range.setEnd(node, i + 1);
          const r = range.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        });`)
      const crops = rects.map((rect) => pixels(file, rect))
      const ink = (crop: Buffer) => {
        let bright = 0
        for (let i = 0; i < crop.length; i += 3) if (crop[i] + crop[i + 1] + crop[i + 2] > 300) bright++
        return bright / (crop.length / 3)
      }
      for (const crop of crops) {
        expect(crop.length).toBeGreaterThan(0)
        expect(ink(crop)).toBeGreaterThan(0.05)
      }
      expect(crops[0].equals(crops[1])).toBe(false)
      expect(crops[1].equals(crops[2])).toBe(false)
    } finally {
      // Kept on failure too: the picture tells what the window showed.
      if (existsSync(file)) keepScreenshot(file)
    }
  })

  it('keeps local storage across a restart', async () => {
    const folder = home()
    program = await startProgram({ home: folder })
    await program.session.execute('localStorage.setItem("tarnwick_locale", "en-US")')
    // The web view's storage commits its writes to disk a while after the
    // page makes them (longer on a loaded machine); a person restarts later
    // than a test does, so the test waits until the value is on disk.
    await waitFor(null, () => storedOnDisk(folder, 'en-US'))
    await program.close()
    program = await startProgram({ home: folder })
    expect(await program.session.execute('return localStorage.getItem("tarnwick_locale")')).toBe('en-US')
  })
})
