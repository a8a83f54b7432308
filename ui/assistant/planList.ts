// The assistant list's pure rules: the order and filter of a plan's targets,
// the selection, the selection's own plan, the rows a virtual list draws and
// where the in-page preview goes.
import type { DisenchantPlan, DisenchantTarget } from '../bridge/types'

export type FormatFilter = 'all' | 'standard' | 'wild'
export type FinishFilter = 'all' | 'normal' | 'golden'

export interface TargetFilter {
  search: string
  rarities: string[]
  format: FormatFilter
  finish: FinishFilter
}

export const NO_FILTER: Readonly<TargetFilter> = Object.freeze({ search: '', rarities: [], format: 'all', finish: 'all' })

// Highest dust first; equal values keep the plan's order (the sort is stable).
export function sortTargets(targets: readonly DisenchantTarget[]): DisenchantTarget[] {
  return [...targets].sort((a, b) => b.estimated_dust - a.estimated_dust)
}

// What the search looks in, per target: both names in lower case, apart by a
// character no search holds. Made once per list, so that each search is one
// pass of plain look-ups rather than two case changes per target.
const SEARCH_APART = '\u0000'
export function searchTexts(targets: readonly DisenchantTarget[]): string[] {
  return targets.map((target) => `${target.card_name}${SEARCH_APART}${target.card_name_en ?? ''}`.toLowerCase())
}

// `texts` are searchTexts(targets), when the caller keeps them.
export function filterTargets(
  targets: readonly DisenchantTarget[],
  filter: TargetFilter,
  texts: readonly string[] = filter.search.trim() === '' ? [] : searchTexts(targets),
): DisenchantTarget[] {
  const search = filter.search.trim().toLowerCase()
  return targets.filter((target, index) => {
    if (search && !texts[index].includes(search)) return false
    if (filter.rarities.length > 0 && !filter.rarities.includes(target.rarity)) return false
    if (filter.format === 'standard' && target.is_in_current_standard !== true) return false
    if (filter.format === 'wild' && target.is_in_current_standard === true) return false
    if (filter.finish === 'normal' && !(target.disenchant_normal > 0)) return false
    if (filter.finish === 'golden' && !(target.disenchant_golden > 0)) return false
    return true
  })
}

// "Select all" acts on the filtered rows only: when all of them are selected
// it unselects them, else it selects them all; rows outside keep their state.
export function toggleAll(selection: ReadonlySet<string>, filtered: readonly DisenchantTarget[]): Set<string> {
  const next = new Set(selection)
  const allSelected = filtered.length > 0 && filtered.every((target) => next.has(target.card_id))
  for (const target of filtered) {
    if (allSelected) next.delete(target.card_id)
    else next.add(target.card_id)
  }
  return next
}

export function selectionPlan(filtered: readonly DisenchantTarget[], selection: ReadonlySet<string>): DisenchantPlan {
  const targets = filtered.filter((target) => selection.has(target.card_id))
  return {
    targets,
    total_normal_count: targets.reduce((sum, target) => sum + target.disenchant_normal, 0),
    total_golden_count: targets.reduce((sum, target) => sum + target.disenchant_golden, 0),
    total_dust: targets.reduce((sum, target) => sum + target.estimated_dust, 0),
  }
}

// Rows drawn beyond the visible ones, above and below, so a quick scroll
// never shows an empty band.
export const OVERSCAN_ROWS = 3

// How long the list must stay as it is before its rows' large pictures, for
// the preview of a row pointed at, are fetched.
export const PRELOAD_REST_MS = 1000

export interface RowWindow {
  first: number
  count: number
  offset: number
  fullHeight: number
}

export function rowWindow(length: number, scrollTop: number, viewport: number, rowHeight: number, gap: number): RowWindow {
  const stride = rowHeight + gap
  const visible = Math.ceil(viewport / stride)
  const first = Math.max(0, Math.min(Math.floor(scrollTop / stride) - OVERSCAN_ROWS, length - visible - 2 * OVERSCAN_ROWS))
  return {
    first,
    count: Math.max(0, Math.min(visible + 2 * OVERSCAN_ROWS, length - first)),
    offset: first * stride,
    fullHeight: Math.max(0, length * stride - gap),
  }
}

export interface PreviewPlacement {
  left: number
  top: number
  width: number
  height: number
  poolWidth: number
  maxHeight: number
}

const EDGE_MARGIN = 12
const POOL_GAP = 12
const MIN_SPARE = 96
const MAX_PREVIEW_HEIGHT = 520
const MAX_CARD_WIDTH = 240
const CARD_ASPECT = 1.4
const POOL_WIDTHS = [650, 440, 230] as const
const POINTER_OFFSET_X = 1
const POINTER_LIFT_Y = 8

// The pool pane asked for a pool of n cards.
export function poolWidthFor(cards: number): number {
  if (cards <= 0) return 0
  if (cards === 1) return 230
  if (cards === 2) return 440
  return 650
}

// Where the in-page preview goes for a pointer at p in a space of W x H,
// with a pool pane of width q asked for: the card right of the pointer, the
// widest pool pane that still leaves room, both kept inside the space.
export function placeAssistantPreview(p: { x: number; y: number }, W: number, H: number, q: number): PreviewPlacement {
  const left = p.x + POINTER_OFFSET_X
  const room = Math.max(0, W - EDGE_MARGIN - left)
  const limit = Math.min(MAX_PREVIEW_HEIGHT, H)
  const poolWidth =
    q === 0 ? 0 : (POOL_WIDTHS.find((width) => width <= q && width + POOL_GAP + MIN_SPARE <= room) ?? 0)
  const width = Math.min(MAX_CARD_WIDTH, Math.floor(limit / CARD_ASPECT), room - (poolWidth > 0 ? poolWidth + POOL_GAP : 0))
  const height = width * CARD_ASPECT
  const top = Math.max(0, Math.min(p.y - POINTER_LIFT_Y, H - height))
  return { left, top, width, height, poolWidth, maxHeight: poolWidth > 0 ? Math.min(limit, H - top) : height }
}
