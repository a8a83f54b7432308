// A draggable HUD panel whose position is kept in local storage under
// "tw_panel_pos_" and the panel's name. Until the player moves it, the panel
// sits at its default anchor (percentages of the viewport); a saved position
// that would put it where the game needs the screen, or off it, is dropped.
import { computed, onUnmounted, ref, type CSSProperties } from 'vue'
import { setOverlayDragActive } from '../bridge/api'
import { logFailure } from '../shared/log'

export type PanelName = 'opponent_tracker' | 'player_deck_tracker' | 'deck_selection'

export interface PanelAnchor {
  side: 'left' | 'right'
  // Percent of the viewport width from that side, and of its height from the top.
  horizontal: number
  top: number
}

export const PANEL_ANCHORS: Record<PanelName, PanelAnchor> = {
  opponent_tracker: { side: 'left', horizontal: 0.8, top: 25 },
  player_deck_tracker: { side: 'right', horizontal: 0.3, top: 1.5 },
  deck_selection: { side: 'right', horizontal: 0.8, top: 1.5 },
}

export const PANEL_KEY_PREFIX = 'tw_panel_pos_'
export const DEFAULT_PANEL_WIDTH = 200
export const DEFAULT_PANEL_HEIGHT = 350
const FALLBACK_VIEWPORT = { width: 1920, height: 1080 }
// A right-anchored panel saved this close to the left edge was saved by a
// layout that no longer applies.
const RIGHT_PANEL_MIN_X = 350
// The player panel belongs in the top part of the screen, away from the hand.
const PLAYER_PANEL_MAX_TOP_SHARE = 0.38
const PLAYER_PANEL_RIGHT_ROOM = 140
const PLAYER_PANEL_BOTTOM_ROOM = 100
const ANY_PANEL_RIGHT_ROOM = 80
const ANY_PANEL_BOTTOM_ROOM = 60
const EDGE = 4
const RESTORE_RIGHT_ROOM = 220
const RESTORE_BOTTOM_ROOM = 100
const CLAMPED_MIN_WIDTH = 400
const CLAMPED_MIN_HEIGHT = 300
const VISIBLE_TOP_WHEN_DRAGGED = 60
const CALLBACK_DELAY_MS = 50
const STACK_ORDER = 35
const STACK_ORDER_DRAGGING = 50

interface SavedPosition {
  x: number
  y: number
  hasCustom: boolean
}

function viewport(): { width: number; height: number } {
  const width = window.innerWidth
  const height = window.innerHeight
  return width > 0 && height > 0 ? { width, height } : { ...FALLBACK_VIEWPORT }
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), Math.max(low, high))
}

function readSaved(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key)
    return text === null ? null : JSON.parse(text)
  } catch {
    return null
  }
}

function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key)
  } catch {
    // The panel still falls back to its anchor for this page.
  }
}

function writeKey(key: string, position: SavedPosition): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(position))
  } catch {
    // Kept for this page only.
  }
}

const INTERACTIVE = 'button, a, input, select, textarea, [role="listbox"]'

export function usePanelPosition(name: PanelName, onChange: () => void) {
  const key = PANEL_KEY_PREFIX + name
  const anchor = PANEL_ANCHORS[name]
  const dragging = ref(false)
  const hasSaved = ref(false)
  const x = ref(0)
  const y = ref(0)
  let grabX = 0
  let grabY = 0
  let panelWidth = DEFAULT_PANEL_WIDTH
  let panelHeight = DEFAULT_PANEL_HEIGHT
  let captured: HTMLElement | null = null
  let pointerId = -1
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function later(): void {
    const timer = setTimeout(() => {
      timers.delete(timer)
      onChange()
    }, CALLBACK_DELAY_MS)
    timers.add(timer)
  }

  function load(): void {
    const saved = readSaved(key) as Partial<SavedPosition> | null
    if (!saved || typeof saved !== 'object' || typeof saved.x !== 'number' || typeof saved.y !== 'number') return
    if ((anchor.side === 'right' && saved.x < RIGHT_PANEL_MIN_X) || saved.hasCustom !== true) {
      removeKey(key)
      return
    }
    const view = viewport()
    const outOfPlace =
      (name === 'player_deck_tracker' &&
        (saved.y > view.height * PLAYER_PANEL_MAX_TOP_SHARE ||
          saved.x > view.width - PLAYER_PANEL_RIGHT_ROOM ||
          saved.y > view.height - PLAYER_PANEL_BOTTOM_ROOM)) ||
      saved.x > view.width - ANY_PANEL_RIGHT_ROOM ||
      saved.y > view.height - ANY_PANEL_BOTTOM_ROOM ||
      saved.x < 0 ||
      saved.y < 0
    if (outOfPlace) {
      removeKey(key)
      later()
      return
    }
    if (view.width > CLAMPED_MIN_WIDTH && view.height > CLAMPED_MIN_HEIGHT) {
      x.value = clamp(saved.x, EDGE, view.width - RESTORE_RIGHT_ROOM)
      y.value = clamp(saved.y, EDGE, view.height - RESTORE_BOTTOM_ROOM)
    } else {
      x.value = saved.x
      y.value = saved.y
    }
    hasSaved.value = true
    later()
  }

  function onMove(event: PointerEvent): void {
    if (!dragging.value) return
    const view = viewport()
    x.value = clamp(Math.round(event.clientX - grabX), EDGE, view.width - panelWidth - EDGE)
    y.value = clamp(Math.round(event.clientY - grabY), EDGE, view.height - Math.min(panelHeight, VISIBLE_TOP_WHEN_DRAGGED))
    event.preventDefault()
  }

  function endDrag(): void {
    if (!dragging.value) return
    dragging.value = false
    try {
      if (captured && captured.hasPointerCapture?.(pointerId)) captured.releasePointerCapture(pointerId)
    } catch {
      // The capture ended with the element.
    }
    captured = null
    window.removeEventListener('pointermove', onMove)
    window.removeEventListener('pointerup', endDrag)
    window.removeEventListener('pointercancel', endDrag)
    writeKey(key, { x: x.value, y: y.value, hasCustom: true })
    setOverlayDragActive({ active: false }).catch(logFailure('set_overlay_drag_active (drag ended)'))
    onChange()
  }

  function startDrag(event: PointerEvent): void {
    if (event.button !== 0 || dragging.value) return
    const handle = event.currentTarget instanceof HTMLElement ? event.currentTarget : null
    const target = event.target instanceof Element ? event.target : null
    if (!handle || target?.closest(INTERACTIVE)) return
    const panel = (handle.closest('.hud-draggable-panel') as HTMLElement | null) ?? handle
    const box = panel.getBoundingClientRect()
    panelWidth = Math.round(box.width) || DEFAULT_PANEL_WIDTH
    panelHeight = Math.round(box.height) || DEFAULT_PANEL_HEIGHT
    x.value = box.left
    y.value = box.top
    grabX = Math.round(event.clientX - box.left)
    grabY = Math.round(event.clientY - box.top)
    hasSaved.value = true
    dragging.value = true
    captured = handle
    pointerId = event.pointerId
    try {
      handle.setPointerCapture(event.pointerId)
    } catch {
      // Without a capture the window listeners still follow the pointer.
    }
    setOverlayDragActive({ active: true }).catch(logFailure('set_overlay_drag_active (drag started)'))
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', endDrag)
    window.addEventListener('pointercancel', endDrag)
    event.preventDefault()
  }

  function reset(): void {
    hasSaved.value = false
    removeKey(key)
    onChange()
  }

  const style = computed<CSSProperties>(() => {
    const base: CSSProperties = {
      position: 'absolute',
      zIndex: dragging.value ? STACK_ORDER_DRAGGING : STACK_ORDER,
      cursor: dragging.value ? 'grabbing' : 'default',
    }
    if (hasSaved.value) return { ...base, left: `${x.value}px`, top: `${y.value}px` }
    return { ...base, top: `${anchor.top.toFixed(2)}vh`, [anchor.side]: `${anchor.horizontal.toFixed(2)}vw` }
  })

  onUnmounted(() => {
    endDrag()
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  })

  return { style, dragging, hasSaved, x, y, load, startDrag, reset }
}
