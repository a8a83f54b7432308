// Pressing the primary button on a page's head, outside its controls, drags
// the window: through the program first, else through the shell.
import { startDragging } from '../bridge'
import { startDragWindow } from '../bridge/api'
import { logFailure } from '../shared/log'

const PRIMARY_BUTTON = 0
const CONTROLS = 'button, a, input, select, textarea'

// The core moves the window where the shell's own drag is not enough; when
// both fail the press just does not move the window, which the user sees.
export function startWindowDrag(): void {
  startDragWindow().catch(() => startDragging().catch(logFailure('dragging the window')))
}

export function dragFromHead(event: MouseEvent): void {
  if (event.button !== PRIMARY_BUTTON) return
  if ((event.target as Element | null)?.closest?.(CONTROLS)) return
  startWindowDrag()
}
