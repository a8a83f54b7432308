// Where the game draws each card of the player's hand in its window, and which
// of them lies under the pointer. The game lays its hand out as a fan along
// the bottom of its 16:9 drawing area; these formulas follow that fan closely
// enough to tell the cards apart.
import type { HandCard } from '../shared/types'

export interface CardGeometry {
  x: number
  y: number
  width: number
  height: number
  rotation: number
}

export interface NativeHandHover {
  card_id: string
  zone_position: number
  zone_size: number
  is_hand: boolean
}

export interface HandCursorSample {
  x: number
  y: number
  width: number
  height: number
  blocked: boolean
  primary_down: boolean
  native: NativeHandHover | null
}

const WIDE_W = 16
const WIDE_H = 9
const CENTRE_SHIFT = 0.035
const BASE_LINE = 0.95
const SPACING_OF_HEIGHT = 0.127
const SPACING_OF_WIDTH = 0.36
const FAN_BASE_DEGREES = 40
const FAN_DEGREES_PER_CARD = 2
const FAN_MIN_CARDS = 3
const LIFT_SCALE = 0.0009
const CURVE_SCALE = 0.11
const TILT_STEP = 0.3
const UNTILTED_HAND = 7
const TILT_MIN_HAND = 4
const TILT_FROM = 7
const ROTATION_SCALE = 600
const ROTATION_BOOST = 0.08
const ROTATION_BOOST_BASE = 10
const CARD_WIDTH = 0.125
const CARD_HEIGHT = 0.189
export const MAX_HAND = 10

const radians = (degrees: number) => (degrees * Math.PI) / 180

export function handCardGeometry(position: number, size: number, width: number, height: number): CardGeometry {
  const areaWidth = Math.min(width, (height * WIDE_W) / WIDE_H)
  const areaHeight = (areaWidth * WIDE_H) / WIDE_W
  const offsetX = (width - areaWidth) / 2
  const offsetY = (height - areaHeight) / 2
  const centreX = offsetX + areaWidth / 2 - areaHeight * CENTRE_SHIFT
  const baseLine = areaHeight * BASE_LINE
  const spacing = Math.min(areaHeight * SPACING_OF_HEIGHT, (areaWidth * SPACING_OF_WIDTH) / size)
  const index = position - 1
  let fanAngle = 0
  if (size > FAN_MIN_CARDS) {
    const spread = FAN_BASE_DEGREES + FAN_DEGREES_PER_CARD * size
    fanAngle = (spread * index) / size - spread / 2
  }
  const lift = fanAngle > 0 ? (Math.sin(radians(fanAngle)) * spacing) / 2 : 0
  const cardX = centreX - (spacing / 2) * (size - 1 - 2 * index)
  const curve = size > FAN_MIN_CARDS ? ((index - Math.floor(size / 2)) ** 2 / (4 * size)) * CURVE_SCALE : 0
  const cardY = baseLine * (1 + curve + lift * LIFT_SCALE)
  let tilt: number
  if (size === UNTILTED_HAND) tilt = 0
  else if (size > TILT_MIN_HAND) tilt = size % 2
  else tilt = 1
  const sign = cardX > centreX ? -1 + tilt * TILT_STEP * (size - index) * Math.max(1, index - TILT_FROM) : 1
  const rotation =
    ((baseLine - cardY) / areaHeight) * ROTATION_SCALE * sign * (1 + Math.sqrt(ROTATION_BOOST_BASE / (index + 1)) * ROTATION_BOOST)
  return { x: cardX, y: cardY + offsetY, width: areaHeight * CARD_WIDTH, height: areaHeight * CARD_HEIGHT, rotation }
}

// The hand card the pointer rests on in the game window, or null.
export function pickHandCardAtCursor(hand: HandCard[], sample: HandCursorSample | null): HandCard | null {
  if (!sample || sample.blocked || sample.primary_down) return null
  const { x, y, width, height } = sample
  if (!(width > 0) || !(height > 0) || x < 0 || x > width || y < 0 || y > height) return null
  const sorted = [...hand].sort((a, b) => a.zone_pos - b.zone_pos)
  if (sorted.length === 0 || sorted.length > MAX_HAND) return null
  if (sorted.some((card, index) => card.zone_pos !== index + 1)) return null
  const native = sample.native
  if (native) {
    if (!native.is_hand || native.zone_size !== sorted.length) return null
    return sorted.find((card) => card.zone_pos === native.zone_position && card.card_id === native.card_id) ?? null
  }
  for (let index = sorted.length - 1; index >= 0; index--) {
    const geometry = handCardGeometry(index + 1, sorted.length, width, height)
    const theta = radians(-geometry.rotation)
    const dx = x - geometry.x
    const dy = y - geometry.y
    const u = dx * Math.cos(theta) - dy * Math.sin(theta)
    const w = dx * Math.sin(theta) + dy * Math.cos(theta)
    if (Math.abs(u) <= geometry.width / 2 && Math.abs(w) <= geometry.height / 2) return sorted[index]
  }
  return null
}
