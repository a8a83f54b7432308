// Where the advisors' card preview goes: beside the hovered button when it
// fits, else below or above it, always inside the window.
export interface AnchorBox {
  left: number
  top: number
  right: number
  bottom: number
}

export interface HoverPreviewPlacement {
  left: number
  top: number
  width: number
  height: number
  maxHeight: number
}

export const HOVER_PREVIEW_WIDTH = 224
export const HOVER_PREVIEW_ASPECT = 1.4
export const HOVER_PREVIEW_HEIGHT = HOVER_PREVIEW_WIDTH * HOVER_PREVIEW_ASPECT
const GAP = 12
const EDGE = 12
// Room kept free on the far side of the window (the gap and the edge).
const SIDE_ROOM = GAP + EDGE
const MAX_VERTICAL_ROOM = 520
// The picture is drawn this much smaller than the frame.
export const HOVER_PREVIEW_FRAME = 10

export const INITIAL_PREVIEW_PLACEMENT: Readonly<HoverPreviewPlacement> = Object.freeze({
  left: 20,
  top: 20,
  width: 224,
  height: 314,
  maxHeight: 342,
})

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value))

export function placeHoverPreview(anchor: AnchorBox, windowWidth: number, windowHeight: number): HoverPreviewPlacement {
  const freeRight = windowWidth - anchor.right - SIDE_ROOM
  let beside: number | null = null
  if (freeRight >= HOVER_PREVIEW_WIDTH) beside = anchor.right + GAP
  else if (anchor.left >= HOVER_PREVIEW_WIDTH + SIDE_ROOM) beside = anchor.left - HOVER_PREVIEW_WIDTH - GAP
  if (beside !== null) {
    return {
      left: beside,
      top: clamp(anchor.top, EDGE, windowHeight - HOVER_PREVIEW_HEIGHT - EDGE),
      width: HOVER_PREVIEW_WIDTH,
      height: HOVER_PREVIEW_HEIGHT,
      maxHeight: windowHeight - 2 * EDGE,
    }
  }
  const roomBelow = Math.max(0, windowHeight - anchor.bottom - SIDE_ROOM)
  const roomAbove = Math.max(0, anchor.top - SIDE_ROOM)
  const below = roomBelow >= HOVER_PREVIEW_HEIGHT || roomBelow >= roomAbove
  const maxHeight = Math.min(below ? roomBelow : roomAbove, MAX_VERTICAL_ROOM)
  const width = Math.min(HOVER_PREVIEW_WIDTH, Math.floor(maxHeight / HOVER_PREVIEW_ASPECT))
  return {
    left: clamp(anchor.left, EDGE, windowWidth - HOVER_PREVIEW_WIDTH - EDGE),
    top: below ? anchor.bottom + GAP : anchor.top - GAP - maxHeight,
    width,
    height: width * HOVER_PREVIEW_ASPECT,
    maxHeight,
  }
}
