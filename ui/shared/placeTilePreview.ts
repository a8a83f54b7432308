// Where a tile's large card preview and its pool pane go, beside the tile and
// inside the window.

export interface AnchorRect {
  left: number
  top: number
  right: number
  bottom: number
}

export interface TilePreviewPlacement {
  left: number
  top: number
  width: number
  height: number
  poolLeft: number
  poolTop: number
  poolWidth: number
  poolMaxHeight: number
}

export const PREVIEW_MARGIN = 10
export const PREVIEW_MAX_WIDTH = 270
export const PREVIEW_ASPECT = 1.45
// The card's width is also bounded by the window height over this ratio.
export const PREVIEW_HEIGHT_ROOM = 1.5
export const PREVIEW_RAISE = 20

export function placeTilePreview(
  anchor: AnchorRect,
  windowWidth: number,
  windowHeight: number,
  hasPool: boolean,
  askedPoolWidth: number,
): TilePreviewPlacement {
  const m = PREVIEW_MARGIN
  const poolWidth = Math.min(askedPoolWidth, windowWidth - 2 * m)
  const width = Math.min(PREVIEW_MAX_WIDTH, windowWidth - 2 * m, (windowHeight - 2 * m) / PREVIEW_HEIGHT_ROOM)
  const height = width * PREVIEW_ASPECT
  const top = Math.max(m, Math.min(windowHeight - height - m, anchor.top - PREVIEW_RAISE))
  const needed = hasPool ? width + m + poolWidth : width
  const roomLeft = anchor.left - m
  const roomRight = windowWidth - anchor.right - m
  const fitsLeft = roomLeft >= width + m
  let left: number
  let poolLeft = 0
  if (!hasPool) {
    left = fitsLeft ? anchor.left - width - m : anchor.right + m
  } else if (fitsLeft) {
    left = anchor.left - width - m
    poolLeft = left - poolWidth - m
    if (poolLeft < m) {
      if (roomRight >= needed) {
        left = anchor.right + m
        poolLeft = left + width + m
      } else {
        poolLeft = m
        left = Math.min(anchor.left - width - m, poolLeft + poolWidth + m)
      }
    }
  } else {
    left = anchor.right + m
    poolLeft = left + width + m
    if (poolLeft + poolWidth > windowWidth - m) {
      if (roomLeft >= needed) {
        left = anchor.left - width - m
        poolLeft = left - poolWidth - m
      } else {
        poolLeft = Math.max(m, windowWidth - poolWidth - m)
      }
    }
  }
  const roundedWidth = Math.round(width)
  left = Math.max(m, Math.min(windowWidth - roundedWidth - m, Math.round(left)))
  return {
    left,
    top: Math.round(top),
    width: roundedWidth,
    height: Math.round(height),
    poolLeft: Math.round(poolLeft),
    poolTop: Math.round(top),
    poolWidth: Math.round(poolWidth),
    poolMaxHeight: Math.round(windowHeight - top - m),
  }
}

export const STORED_MINIONS_CARD = 'CAP_805t'
export const STORED_MINIONS_PANE_WIDTH = 320
export const EMPTY_POOL_PANE_WIDTH = 430
export const POOL_PANE_WIDTHS = [230, 440, 650, 860]
export const WIDE_POOL_PANE_MAX = 680
export const WIDE_POOL_WINDOW_ROOM = 300

export function tilePoolWidth(cardId: string, poolSize: number, windowWidth: number): number {
  if (cardId === STORED_MINIONS_CARD) return STORED_MINIONS_PANE_WIDTH
  if (poolSize <= 0) return EMPTY_POOL_PANE_WIDTH
  if (poolSize <= POOL_PANE_WIDTHS.length) return POOL_PANE_WIDTHS[poolSize - 1]
  return Math.min(WIDE_POOL_PANE_MAX, windowWidth - WIDE_POOL_WINDOW_ROOM)
}
