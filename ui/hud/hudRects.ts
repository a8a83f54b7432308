// The rectangles of the page that take the mouse. The HUD window passes every
// click through to the game except over these; the core hit-tests the global
// pointer against the list it was last sent.
export const HUD_TARGET_CLASS = 'hud-interactive-target'
// Collapsed strips and hairlines are not worth a hole in the click-through.
export const MIN_TARGET_SIZE = 15

export interface HudRect {
  x: number
  y: number
  width: number
  height: number
}

export type Rounding = 'rounded' | 'exact'

export function measureHudTargets(rounding: Rounding): { rects: HudRect[]; elements: Element[] } {
  const elements = [...document.querySelectorAll(`.${HUD_TARGET_CLASS}`)]
  const rects: HudRect[] = []
  for (const element of elements) {
    const box = element.getBoundingClientRect()
    if (!(box.width > MIN_TARGET_SIZE && box.height > MIN_TARGET_SIZE)) continue
    rects.push(
      rounding === 'rounded'
        ? { x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) }
        : { x: box.left, y: box.top, width: box.width, height: box.height },
    )
  }
  return { rects, elements }
}

export function hudScale(): number {
  return window.devicePixelRatio || 1
}
