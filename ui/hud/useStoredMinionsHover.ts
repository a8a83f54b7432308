// The popover of the stored minions of "CAP_805t" over the game's own hand:
// it opens once the pointer has rested on that card in the game window for a
// moment, found from the core's hand-cursor samples.
import { computed, onMounted, onUnmounted, ref, shallowRef, watch, type Ref } from 'vue'
import { listen, type Unlisten } from '../bridge'
import { logFailure } from '../shared/log'
import { STORED_MINIONS_CARD } from '../shared/placeTilePreview'
import type { HandCard } from '../shared/types'
import { handCardGeometry, pickHandCardAtCursor, type HandCursorSample } from './handGeometry'

export const STORED_HOVER_DELAY_MS = 180
const POPOVER_MAX_WIDTH = 320
const WINDOW_MARGIN = 10
const POPOVER_HEADER = 44
const POPOVER_ROW = 40
const CARD_GAP = 12

export interface StoredPopoverPlacement {
  left: number
  top: number
  width: number
  height: number
}

export function storedPopoverPlacement(card: HandCard, handSize: number, sample: HandCursorSample): StoredPopoverPlacement {
  const W = sample.width
  const H = sample.height
  const geometry = handCardGeometry(card.zone_pos, handSize, W, H)
  const width = Math.min(POPOVER_MAX_WIDTH, W - 2 * WINDOW_MARGIN)
  const height = Math.min(H - 2 * WINDOW_MARGIN, POPOVER_HEADER + POPOVER_ROW * Math.max(1, card.stored_cards?.length ?? 0))
  const left = Math.max(WINDOW_MARGIN, Math.min(W - width - WINDOW_MARGIN, geometry.x + geometry.width / 2 + CARD_GAP))
  const top = Math.max(WINDOW_MARGIN, Math.min(H - height - WINDOW_MARGIN, geometry.y - geometry.height / 2 - height - CARD_GAP))
  return { left, top, width, height }
}

export function useStoredMinionsHover(hand: Ref<HandCard[]>, eligible: Ref<boolean>) {
  const sample = shallowRef<HandCursorSample | null>(null)
  const shown = shallowRef<HandCard | null>(null)
  const pendingId = ref<number | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null
  let mounted = false
  let unlisten: Unlisten | null = null

  function candidate(): HandCard | null {
    if (!eligible.value) return null
    const card = pickHandCardAtCursor(hand.value, sample.value)
    return card && card.card_id === STORED_MINIONS_CARD ? card : null
  }

  function cancel(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    pendingId.value = null
  }

  function evaluate(): void {
    const found = candidate()
    if (!found) {
      cancel()
      shown.value = null
      return
    }
    if (shown.value && shown.value.entity_id === found.entity_id) {
      shown.value = found
      return
    }
    if (pendingId.value === found.entity_id) return
    cancel()
    shown.value = null
    pendingId.value = found.entity_id
    timer = setTimeout(() => {
      timer = null
      const now = candidate()
      if (now && now.entity_id === pendingId.value) shown.value = now
      pendingId.value = null
    }, STORED_HOVER_DELAY_MS)
  }

  watch([hand, eligible], evaluate)

  onMounted(() => {
    mounted = true
    listen<HandCursorSample>('game-hand-cursor', (event) => {
      sample.value = event.payload ?? null
      evaluate()
    })
      .then((stop) => {
        if (mounted) unlisten = stop
        else stop()
      })
      .catch(logFailure('listening for the game\'s hand cursor'))
  })
  onUnmounted(() => {
    mounted = false
    cancel()
    unlisten?.()
    unlisten = null
  })

  const placement = computed(() =>
    shown.value && sample.value ? storedPopoverPlacement(shown.value, hand.value.length, sample.value) : null,
  )
  return { shown, placement }
}
