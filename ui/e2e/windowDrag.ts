// Moving a window by one of its heads as a person does on a desktop with a
// window manager: press, move, release, and again. The window manager takes
// a move over from the press and keeps the release that ends it. Needs
// DISPLAY.
import { execFileSync } from 'node:child_process'
import { sleep, waitFor } from './program'
import { screenRect, topLevelOf } from './screen'

export interface Offset {
  x: number
  y: number
}

interface Box extends Offset {
  width: number
  height: number
}

// How long a window manager may take to act on a move it was asked for.
const WM_SETTLE_MS = 700
// How long a move may take to show in the window's place once its button is
// up; a drag that has not moved the window by then did nothing.
const MOVE_SHOWN_MS = 5000
const STEPS = 6
const STEP_MS = 50
// The window manager holds a moving window at the screen's edges and at
// other windows' edges until the move goes this far past them (openbox:
// 20 px at the screen's, 10 px at a window's).
const EDGE_HOLD_PX = 24
const PARKING_STEP_PX = 40

// Eight drags in a row, each second one back to where the one before
// started.
export const EIGHT_DRAGS: Offset[] = [
  { x: -60, y: 48 },
  { x: 60, y: -48 },
  { x: 90, y: -30 },
  { x: -90, y: 30 },
  { x: -40, y: -60 },
  { x: 40, y: 60 },
  { x: 120, y: 70 },
  { x: -120, y: -70 },
]

export const xdotool = (...args: Array<string | number>) => execFileSync('xdotool', args.map(String))

export function windowPlace(id: string): Offset {
  const { x, y } = screenRect(id)
  return { x, y }
}

const samePlace = (a: Offset, b: Offset) => a.x === b.x && a.y === b.y

// The edges a moving window is held at: the screen's and those of every
// other window on it.
function edges(id: string): { columns: number[]; rows: number[] } {
  const own = topLevelOf(id)
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
  const boxes: Box[] = [{ x: 0, y: 0, ...screenSize() }]
  for (const [, child] of tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    if (Number(child) === own) continue
    const info = execFileSync('xwininfo', ['-id', child], { encoding: 'utf8' })
    if (!/Map State: IsViewable/.test(info)) continue
    const box = screenRect(child)
    if (box.width > 1 && box.height > 1) boxes.push(box)
  }
  return {
    columns: boxes.flatMap((box) => [box.x, box.x + box.width]),
    rows: boxes.flatMap((box) => [box.y, box.y + box.height]),
  }
}

function screenSize(): { width: number; height: number } {
  const root = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' })
  const number = (label: string) => Number(new RegExp(`${label}:\\s+(\\d+)`).exec(root)?.[1] ?? NaN)
  return { width: number('Width'), height: number('Height') }
}

// Whether every drag of `moves`, made from `place` on, ends with each edge of
// the window clear of the edges it could be held at.
function clearRun(place: Box, moves: Offset[], near: ReturnType<typeof edges>): boolean {
  const clear = (at: number, size: number, lines: number[]) =>
    lines.every((line) => Math.abs(at - line) >= EDGE_HOLD_PX && Math.abs(at + size - line) >= EDGE_HOLD_PX)
  let { x, y } = place
  for (const move of moves) {
    x += move.x
    y += move.y
    if (!clear(x, place.width, near.columns) || !clear(y, place.height, near.rows)) return false
  }
  return true
}

// Puts the window where none of the drags will meet an edge the window
// manager holds it at, the nearest such place to where it is; answers with
// the window's place.
async function parkFor(id: string, moves: Offset[]): Promise<Offset> {
  const here = screenRect(id)
  const near = edges(id)
  const screen = screenSize()
  const spots: Offset[] = [here]
  for (let y = 0; y + here.height <= screen.height; y += PARKING_STEP_PX)
    for (let x = 0; x + here.width <= screen.width; x += PARKING_STEP_PX) spots.push({ x, y })
  const distance = (spot: Offset) => Math.hypot(spot.x - here.x, spot.y - here.y)
  const spot = spots.sort((a, b) => distance(a) - distance(b)).find((at) => clearRun({ ...here, ...at }, moves, near))
  if (!spot) throw new Error('no place on the screen where the drags meet no edge')
  if (!samePlace(spot, here)) {
    xdotool('windowmove', id, spot.x, spot.y)
    await waitFor(null, () => samePlace(windowPlace(id), spot))
  }
  return spot
}

// Presses the primary button at `from` (a point of the screen), moves the
// pointer by `move` in a few steps and releases it.
export async function pressMoveRelease(from: Offset, move: Offset): Promise<void> {
  xdotool('mousemove', from.x, from.y, 'mousedown', 1)
  await sleep(WM_SETTLE_MS)
  for (let step = 1; step <= STEPS; step++) {
    xdotool('mousemove', from.x + Math.round((move.x * step) / STEPS), from.y + Math.round((move.y * step) / STEPS))
    await sleep(STEP_MS)
  }
  xdotool('mouseup', 1)
}

// Drags the window by `grip` (a point of the window, from its top left
// corner); answers how far the window moved.
async function dragWindow(id: string, grip: Offset, move: Offset): Promise<Offset> {
  const start = windowPlace(id)
  await pressMoveRelease({ x: start.x + grip.x, y: start.y + grip.y }, move)
  const target = { x: start.x + move.x, y: start.y + move.y }
  await waitFor(null, () => samePlace(windowPlace(id), target), MOVE_SHOWN_MS).catch(() => {})
  const end = windowPlace(id)
  return { x: end.x - start.x, y: end.y - start.y }
}

// One drag per move, in a row, from a place where the window manager holds
// none of them at an edge; answers how far each moved the window, to be
// compared with the moves themselves.
export async function dragWindowRepeatedly(id: string, grip: Offset, moves: Offset[] = EIGHT_DRAGS): Promise<Offset[]> {
  await parkFor(id, moves)
  const moved: Offset[] = []
  for (const move of moves) moved.push(await dragWindow(id, grip, move))
  return moved
}

// A tap (press and release at once, as a touchpad gives) at `grip`: answers
// how far the window moved once the pointer has gone on elsewhere. A move
// started after the release would glue the window to the pointer.
export async function tapWindow(id: string, grip: Offset): Promise<Offset> {
  const start = windowPlace(id)
  const at = { x: start.x + grip.x, y: start.y + grip.y }
  xdotool('mousemove', at.x, at.y, 'mousedown', 1, 'mouseup', 1)
  await sleep(WM_SETTLE_MS)
  xdotool('mousemove', at.x + 150, at.y + 90)
  await sleep(WM_SETTLE_MS)
  const end = windowPlace(id)
  return { x: end.x - start.x, y: end.y - start.y }
}
