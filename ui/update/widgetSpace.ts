// The room the update widget takes at the bottom of the expanded frame. The
// widget floats 16 px from the bottom left corner, over the drawer's foot and
// the page; the frame keeps this much room free at its bottom so that no
// button or row ends up under it while an update is offered or downloaded.
import { ref } from 'vue'

// Between the widget's top and whatever sits above it.
const GAP_PX = 8

// The widget's own height plus its distance from the bottom edge and the gap;
// 0 while the widget shows nothing.
export const updateWidgetSpace = ref(0)

// Follows the widget's element: every change of its height changes the room.
// Answers the function that stops following (and frees the room).
export function trackUpdateWidget(element: HTMLElement, bottomOffsetPx: number): () => void {
  const measure = () => {
    const height = element.getBoundingClientRect().height
    updateWidgetSpace.value = height > 0 ? Math.ceil(height) + bottomOffsetPx + GAP_PX : 0
  }
  measure()
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null
  observer?.observe(element)
  return () => {
    observer?.disconnect()
    updateWidgetSpace.value = 0
  }
}
