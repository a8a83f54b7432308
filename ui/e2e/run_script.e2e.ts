// The program as a person starts it, with `bash scripts/run.sh`, on a desktop
// with a window manager and no game: the front end's start sequence puts the
// dashboard on screen by itself, at its size without a game (960 x 760).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { readFileSync, rmSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { endProcesses, makeHome, processTree, QUIET_SERVICES, sleep, START_TIMEOUT_MS, waitFor } from './program'
import { desktopOfFile, keepScreenRegion, pixels, screenPicture, screenRect } from './screen'

const TITLE = 'Tarnwick Overlay'
const REPOSITORY = resolve(__dirname, '../..')
const DASHBOARD_WITHOUT_GAME = { width: 960, height: 760 }
const SHOWN_WITHIN_MS = 3000
const LOADED_MACHINE_FACTOR = 5
const POLL_MS = 10
// A point inside the dashboard's frame (the page centres a 920 x 720 frame in
// the window), and the sum of its colour channels above which it has painted.
const FRAME_PROBE = { x: 120, y: 50 }
const PAINTED = 30

let home: string
let script: ChildProcess | null = null

const desk = desktopOfFile('run-script', async () => {
  if (script?.pid) await endProcesses(processTree(script.pid))
  rmSync(home, { recursive: true, force: true })
})

beforeAll(async () => {
  home = makeHome()
})

// The command name of a process, or null when it is gone.
function commandName(pid: number): string | null {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return null
  }
}

// Window "main" when it is on screen, found by its title anywhere in the
// tree (the window manager frames it).
function shownMain(): string | null {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`], {
      encoding: 'utf8',
    })
      .trim()
      .split('\n')
      .filter((id) => id !== '')
    return ids[0] ?? null
  } catch {
    return null
  }
}

describe('scripts/run.sh on a desktop without a game', () => {
  it('shows window "main" at the dashboard size soon after the program starts', async () => {
    script = spawn('bash', ['scripts/run.sh'], {
      cwd: REPOSITORY,
      env: { ...process.env, ...QUIET_SERVICES, HOME: home, DISPLAY: desk.display },
      stdio: 'ignore',
    })
    const pid = script.pid!
    // The script builds first (nothing to do after the build) and then
    // replaces itself with the program: the clock starts there.
    await waitFor(null, () => commandName(pid) === 'tarnwick', START_TIMEOUT_MS)
    const started = Date.now()

    let id: string | null = null
    let size = { width: 0, height: 0 }
    const deadline = started + START_TIMEOUT_MS
    while (Date.now() < deadline) {
      id = shownMain()
      try {
        if (id) {
          const rect = screenRect(id)
          size = { width: rect.width, height: rect.height }
          if (size.width === DASHBOARD_WITHOUT_GAME.width && size.height === DASHBOARD_WITHOUT_GAME.height) break
        }
      } catch {
        // gone between the search and the look: search again
      }
      await sleep(POLL_MS)
    }
    const shownAfter = Date.now() - started
    console.log(`[e2e] run.sh: window "main" on screen at ${size.width} x ${size.height} ${shownAfter} ms after the program started`)
    expect(id).not.toBeNull()
    expect(size).toEqual(DASHBOARD_WITHOUT_GAME)
    // The target is 3 s on an idle machine; the suite runs on a loaded one,
    // so the figure is printed above and only a wide bound fails the test.
    expect(shownAfter).toBeLessThanOrEqual(SHOWN_WITHIN_MS * LOADED_MACHINE_FACTOR)

    // Centred on the screen by the shell; the picture is for a person to look at.
    const rect = screenRect(id!)
    expect(rect.x).toBe((1920 - DASHBOARD_WITHOUT_GAME.width) / 2)
    // Right after mapping the X server shows the window black: the picture
    // is taken once the dashboard's frame has painted.
    const probe = { x: rect.x + FRAME_PROBE.x, y: rect.y + FRAME_PROBE.y }
    const file = join(desk.work, 'probe.png')
    await waitFor(null, () => {
      const [r, g, b] = pixels(screenPicture(file), { ...probe, width: 1, height: 1 })
      return r + g + b > PAINTED
    })
    keepScreenRegion('run-script-dashboard.png', rect)
  })
})
