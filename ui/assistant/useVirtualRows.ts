// A virtually scrolled list: only the rows near the visible band are drawn.
// Row height and gap follow the root font size; card art is drawn only
// once scrolling has rested for a moment, so a fast scroll never starts a
// burst of image loads for rows that are gone a frame later.
//
// Each drawn row has a slot, its index modulo the number of rows drawn, for
// the list to key it by: a row that leaves the band on a scroll hands its
// slot (and with it its component and elements) to the row that enters, and
// a new list (a keystroke of the search) changes what the drawn rows show
// rather than building them anew.
import { computed, onMounted, onUnmounted, ref, watch, type Ref } from 'vue'
import { rowWindow } from './planList'

export const ART_READY_DELAY_MS = 120
const ROW_HEIGHT_REM = 2.5
const GAP_REM = 0.375
const DEFAULT_FONT_SIZE = 16

function rootFontSize(): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize)
  return Number.isFinite(size) && size > 0 ? size : DEFAULT_FONT_SIZE
}

export function useVirtualRows<T>(list: Ref<readonly T[]>, container: Ref<HTMLElement | null>) {
  const scrollTop = ref(0)
  const viewport = ref(0)
  const fontSize = ref(DEFAULT_FONT_SIZE)
  const artReady = ref(false)
  let artTimer: ReturnType<typeof setTimeout> | null = null
  let observer: ResizeObserver | null = null

  const rowHeight = computed(() => fontSize.value * ROW_HEIGHT_REM)
  const gap = computed(() => fontSize.value * GAP_REM)
  const range = computed(() => rowWindow(list.value.length, scrollTop.value, viewport.value, rowHeight.value, gap.value))
  const rows = computed(() =>
    list.value.slice(range.value.first, range.value.first + range.value.count).map((item, at) => ({
      item,
      index: range.value.first + at,
      slot: (range.value.first + at) % Math.max(1, range.value.count),
    })),
  )

  function restartArtDelay(): void {
    artReady.value = false
    if (artTimer) clearTimeout(artTimer)
    artTimer = setTimeout(() => {
      artTimer = null
      artReady.value = true
    }, ART_READY_DELAY_MS)
  }

  function measure(): void {
    fontSize.value = rootFontSize()
    const element = container.value
    if (!element) return
    viewport.value = element.clientHeight
    scrollTop.value = element.scrollTop
  }

  function onScroll(): void {
    if (container.value) scrollTop.value = container.value.scrollTop
    restartArtDelay()
  }

  watch(list, () => {
    if (container.value) container.value.scrollTop = 0
    scrollTop.value = 0
    restartArtDelay()
  })

  watch(container, (element, before) => {
    if (before) observer?.unobserve(before)
    if (element) {
      observer?.observe(element)
      measure()
    }
  })

  onMounted(() => {
    if (typeof ResizeObserver === 'function') observer = new ResizeObserver(measure)
    if (container.value) observer?.observe(container.value)
    measure()
    restartArtDelay()
  })

  onUnmounted(() => {
    observer?.disconnect()
    if (artTimer) clearTimeout(artTimer)
  })

  return { rows, range, rowHeight, gap, artReady, onScroll, measure }
}
