// Pressing the primary button on a window's head (a page head, a dialog's
// header or its backdrop), outside its controls, drags the window: through
// the program first, else through the shell.
//
// Heads take the press as `mousedown`, which every press of a button brings.
// A `pointerdown` comes only for a press while the web view counts no other
// button as held. The window manager keeps the release that ends a move; the
// shell tells the view the button is up as each move begins, and a head
// that takes `mousedown` needs no such care.
import { startDragging } from '../bridge'
import { startDragWindow } from '../bridge/api'
import { logFailure } from './log'

const PRIMARY_BUTTON = 0
const CONTROLS = 'button, a, input, select, textarea'

// The core moves the window where the shell's own drag is not enough; when
// both fail the press just does not move the window, which the user sees.
function startWindowDrag(): void {
  startDragWindow().catch(() => startDragging().catch(logFailure('dragging the window')))
}

// The `mousedown` listener of every head.
export function dragFromHead(event: MouseEvent): void {
  if (event.button !== PRIMARY_BUTTON) return
  if ((event.target as Element | null)?.closest?.(CONTROLS)) return
  startWindowDrag()
}
