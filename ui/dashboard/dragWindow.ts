// Pressing the primary button on a page's head, outside its controls, drags
// the window: through the program first, else through the shell.
import { invoke, startDragging } from '../bridge'

const PRIMARY_BUTTON = 0
const CONTROLS = 'button, a, input, select, textarea'

export function dragFromHead(event: MouseEvent): void {
  if (event.button !== PRIMARY_BUTTON) return
  if ((event.target as Element | null)?.closest?.(CONTROLS)) return
  invoke('start_drag_window').catch(() => startDragging().catch(() => {}))
}
