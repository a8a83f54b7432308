// The hover preview of the assistant list: a card (with its related-card
// pool) shown while the pointer rests on a row. The core draws it in its own
// window beside the main window when it can; else the page draws it itself.
// Overlapping opens, closes and the core's own closes are ordered by a
// token: every one takes or checks it, and work whose token is no longer the
// current one is dropped.
import { ref, shallowRef, type Ref } from 'vue'
import { listen, type Unlisten } from '../bridge'
import { hideDesktopCardPreview, prepareDesktopCardPreview, showDesktopCardPreview } from '../bridge/api'
import { logFailure } from '../shared/log'
import type { CardPoolResponse, DisenchantTarget } from '../bridge/types'
import { locale } from '../boot/i18n'
import { getCardPool } from '../services'
import { placeAssistantPreview, poolWidthFor, type PreviewPlacement } from './planList'

export const HOVER_OPEN_DELAY_MS = 280
const MICROSECONDS_PER_MS = 1000

interface Point {
  x: number
  y: number
}

export interface PreviewSpace {
  // The top of the panel and the bottom of the space the in-page preview may use.
  panelTop(): number
  spaceBottom(): number
  isShown(): boolean
  costOf(cardId: string): number | null
}

export function initialToken(): number {
  return Math.floor((performance.timeOrigin + performance.now()) * MICROSECONDS_PER_MS)
}

export function useAssistantPreview(space: PreviewSpace, inPageElement: Ref<HTMLElement | null>) {
  let token = initialToken()
  let available: Promise<boolean> = Promise.resolve(false)
  const desktop = ref(false)
  const hovered = shallowRef<DisenchantTarget | null>(null)
  const pool = shallowRef<CardPoolResponse | null>(null)
  const format = ref('STANDARD')
  const placement = ref<PreviewPlacement>({ left: 0, top: 0, width: 240, height: 336, poolWidth: 0, maxHeight: 336 })
  let openTimer: ReturnType<typeof setTimeout> | null = null
  let inFlight = false
  let pointer: Point = { x: 0, y: 0 }
  let anchor: HTMLElement | null = null
  let unlisten: Unlisten | null = null
  let disposed = false

  function cancelPending(): void {
    if (openTimer) clearTimeout(openTimer)
    openTimer = null
  }

  function forget(): void {
    hovered.value = null
    pool.value = null
  }

  function close(): void {
    const showing = hovered.value !== null || inFlight || openTimer !== null
    cancelPending()
    inFlight = false
    forget()
    token += 1
    // Nothing was open or opening: there is nothing for the core to hide.
    if (desktop.value && showing) hideDesktopCardPreview({ token }).catch(logFailure('hide_desktop_card_preview'))
  }

  async function display(own: number, target: DisenchantTarget, useDesktop: boolean): Promise<void> {
    if (useDesktop) {
      const rect = anchor?.getBoundingClientRect()
      try {
        await showDesktopCardPreview({
          token: own,
          content: {
            target,
            cost: space.costOf(target.card_id),
            locale: locale.value,
            pool: pool.value,
            format: format.value,
          },
          source: { x: rect?.x ?? 0, y: rect?.y ?? 0, width: rect?.width ?? 0, height: rect?.height ?? 0 },
          cursorX: pointer.x,
          cursorY: pointer.y,
          viewportWidth: window.innerWidth,
        })
      } catch (error) {
        console.error('[Preview] Could not show desktop preview:', error)
      }
      return
    }
    const top = space.panelTop()
    const height = Math.max(0, space.spaceBottom() - top)
    const asked = poolWidthFor(pool.value?.cards.length ?? 0)
    const placed = placeAssistantPreview({ x: pointer.x, y: pointer.y - top }, window.innerWidth, height, asked)
    placement.value = { ...placed, top: placed.top + top }
  }

  async function open(target: DisenchantTarget): Promise<void> {
    openTimer = null
    token += 1
    const own = token
    inFlight = true
    const cardFormat = target.is_in_current_standard === false ? 'WILD' : 'STANDARD'
    const poolLookUp = getCardPool(target.card_id, cardFormat).catch(() => null)
    const useDesktop = await available
    if (own !== token || !space.isShown()) return
    hovered.value = target
    pool.value = null
    format.value = cardFormat
    await display(own, target, useDesktop)
    const found = await poolLookUp
    if (own !== token) return
    if (found && found.cards.length > 0) {
      pool.value = found
      await display(own, target, useDesktop)
    }
    if (own === token) inFlight = false
  }

  function enterRow(target: DisenchantTarget, row: HTMLElement, event: MouseEvent): void {
    cancelPending()
    if (hovered.value?.card_id === target.card_id) return
    close()
    anchor = row
    pointer = { x: event.clientX, y: event.clientY }
    openTimer = setTimeout(() => void open(target), HOVER_OPEN_DELAY_MS)
  }

  function movePointer(event: MouseEvent): void {
    if (openTimer !== null || inFlight) pointer = { x: event.clientX, y: event.clientY }
  }

  function leaveRow(target: DisenchantTarget, event: MouseEvent): void {
    cancelPending()
    // The core hides its window by itself once the pointer is neither on the
    // row nor on the preview; the card stays "hovered" here until forgotten.
    if (desktop.value && !inFlight) return
    const next = event.relatedTarget instanceof Element ? event.relatedTarget : null
    if (next && inPageElement.value?.contains(next)) return
    if (next?.closest(`[data-card-id="${CSS.escape(target.card_id)}"]`)) return
    close()
  }

  // Leaving the in-page preview anywhere but back onto its card's row closes it.
  function leavePreview(event: MouseEvent): void {
    const card = hovered.value
    if (!card) return
    const next = event.relatedTarget instanceof Element ? event.relatedTarget : null
    if (next?.closest(`[data-card-id="${CSS.escape(card.card_id)}"]`)) return
    close()
  }

  // The check box and the copy button take the mouse from the preview;
  // leaving one back into its row (not into another button) opens it again.
  function enterControl(): void {
    close()
  }

  function leaveControl(target: DisenchantTarget, row: HTMLElement, event: MouseEvent): void {
    const next = event.relatedTarget instanceof Element ? event.relatedTarget : null
    if (!next || !row.contains(next) || next.closest('button, input')) return
    enterRow(target, row, event)
  }

  async function start(): Promise<void> {
    available = prepareDesktopCardPreview().then(
      (answer) => answer === true,
      () => false,
    )
    const answer = await available
    if (!disposed) desktop.value = answer
    const stop = await listen<number>('desktop-preview-closed', (event) => {
      if (event.payload !== token) return
      token += 1
      forget()
    }).catch(() => null)
    if (disposed) stop?.()
    else unlisten = stop
  }

  function dispose(): void {
    close()
    disposed = true
    unlisten?.()
    unlisten = null
  }

  return {
    desktop,
    hovered,
    pool,
    format,
    placement,
    start,
    dispose,
    close,
    enterRow,
    leaveRow,
    leavePreview,
    movePointer,
    enterControl,
    leaveControl,
    currentToken: () => token,
  }
}
