// The refund radar's state for the whole page: the last answer, the player's
// selection and strategy, and a clock that drops items whose refund has ended.
// Every view that calls useNerfRadar sees the same values.
import { computed, getCurrentInstance, onMounted, onUnmounted, ref } from 'vue'
import { getNerfRadarData, locateRefundInHearthstone, syncNerfRadarData } from '../bridge/api'
import type { Card } from '../bridge/types'
import { ENGLISH_LOCALE, locale } from '../boot/i18n'
import type { NerfRadarItem, NerfRadarReply, RefundLocateResult } from './types'

export type RadarMode = 'surplus' | 'max'

export const RADAR_CLOCK_MS = 1000

const SECONDS_PER_MINUTE = 60
const SECONDS_PER_HOUR = 3600
const SECONDS_PER_DAY = 86400

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000)
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

const radarData = ref<NerfRadarReply | null>(null)
const isLoading = ref(false)
const error = ref('')
const syncError = ref('')
const mode = ref<RadarMode>('surplus')
const selectedCardIds = ref(new Set<string>())
const now = ref(nowSeconds())
let selectionTouched = false
let requestCounter = 0

let clockUsers = 0
let clockTimer: ReturnType<typeof setInterval> | null = null

function useClock(): void {
  clockUsers++
  if (clockTimer === null) clockTimer = setInterval(() => (now.value = nowSeconds()), RADAR_CLOCK_MS)
}

function releaseClock(): void {
  clockUsers = Math.max(0, clockUsers - 1)
  if (clockUsers === 0 && clockTimer !== null) {
    clearInterval(clockTimer)
    clockTimer = null
  }
}

const hasCopies = (item: NerfRadarItem) => item.normal_count + item.golden_count > 0

export function copiesByMode(item: NerfRadarItem, which: RadarMode): { normal: number; golden: number } {
  return which === 'max'
    ? { normal: item.max_disenchant_normal, golden: item.max_disenchant_golden }
    : { normal: item.surplus_disenchant_normal, golden: item.surplus_disenchant_golden }
}

export function refundDustByMode(item: NerfRadarItem, which: RadarMode): number {
  return which === 'max' ? item.max_refund_dust : item.surplus_refund_dust
}

export function bonusDustByMode(item: NerfRadarItem, which: RadarMode): number {
  return which === 'max' ? item.max_bonus_dust : item.surplus_bonus_dust
}

const activeItems = computed(() => (radarData.value?.items ?? []).filter((item) => item.refund_end_timestamp > now.value))
const announcements = computed(() => radarData.value?.announcements ?? [])
const ownedCards = computed(() => activeItems.value.filter(hasCopies))
const unownedCards = computed(() => activeItems.value.filter((item) => !hasCopies(item)))
const hasOwnedNerfedCards = computed(() => ownedCards.value.length > 0)
const selectedItems = computed(() => ownedCards.value.filter((item) => selectedCardIds.value.has(item.card_id)))
const copiesOf = (item: NerfRadarItem) => {
  const copies = copiesByMode(item, mode.value)
  return copies.normal + copies.golden
}
const eligibleSelectedItems = computed(() => selectedItems.value.filter((item) => copiesOf(item) > 0))
const computedTotalRefundDust = computed(() =>
  selectedItems.value.reduce((sum, item) => sum + refundDustByMode(item, mode.value), 0),
)
const computedBonusDust = computed(() =>
  selectedItems.value.reduce((sum, item) => sum + bonusDustByMode(item, mode.value), 0),
)
const computedTotalCopies = computed(() => selectedItems.value.reduce((sum, item) => sum + copiesOf(item), 0))

export function formatCountdown(secondsLeft: number, forLocale: string): string {
  const t = Math.max(0, secondsLeft)
  const d = Math.floor(t / SECONDS_PER_DAY)
  const h = Math.floor((t % SECONDS_PER_DAY) / SECONDS_PER_HOUR)
  const m = Math.floor((t % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE)
  if (forLocale.startsWith('en')) {
    if (t <= 0) return 'Expired'
    if (t < SECONDS_PER_MINUTE) return `${t}s left`
    if (t >= SECONDS_PER_DAY) return `${d}d ${h}h left`
    return `${h}h ${m}m left`
  }
  if (t <= 0) return '已截止'
  if (t < SECONDS_PER_MINUTE) return `还剩 ${t} 秒`
  if (t >= SECONDS_PER_DAY) return `还剩 ${d} 天 ${h} 小时`
  return `还剩 ${h} 小时 ${m} 分钟`
}

const countdownFormatted = computed(() => {
  const data = radarData.value
  if (!data || !data.earliest_end_timestamp) return ''
  const ends = (data.patches ?? []).map((patch) => patch.refund_end_timestamp).filter((end) => end > now.value)
  const left = ends.length === 0 ? 0 : Math.min(...ends) - now.value
  return formatCountdown(left, locale.value)
})

async function fetchRadarData(cards?: Card[] | null): Promise<boolean> {
  const request = ++requestCounter
  isLoading.value = true
  try {
    const answer = await getNerfRadarData({ cards: cards ?? null })
    if (request !== requestCounter) return false
    radarData.value = answer
    error.value = ''
    now.value = nowSeconds()
    const withCopies = (answer?.items ?? []).filter(hasCopies).map((item) => item.card_id)
    // Before the player has touched the selection every owned card is chosen;
    // afterwards only cards already chosen stay, and new ones are not added.
    selectedCardIds.value = new Set(
      selectionTouched ? withCopies.filter((id) => selectedCardIds.value.has(id)) : withCopies,
    )
    return true
  } catch (failure) {
    if (request === requestCounter) error.value = errorText(failure)
    return false
  } finally {
    if (request === requestCounter) isLoading.value = false
  }
}

async function syncManifest(): Promise<void> {
  try {
    await syncNerfRadarData()
    syncError.value = ''
  } catch (failure) {
    syncError.value = errorText(failure)
  }
}

function toggleCardSelection(cardId: string): void {
  selectionTouched = true
  const next = new Set(selectedCardIds.value)
  if (next.has(cardId)) next.delete(cardId)
  else next.add(cardId)
  selectedCardIds.value = next
}

function selectAllCards(): void {
  selectionTouched = true
  selectedCardIds.value = new Set((radarData.value?.items ?? []).filter(hasCopies).map((item) => item.card_id))
}

function deselectAllCards(): void {
  selectionTouched = true
  selectedCardIds.value = new Set()
}

function setMode(next: RadarMode): void {
  mode.value = next
}

function locateInHearthstone(): Promise<RefundLocateResult> {
  return locateRefundInHearthstone({
    lang: locale.value === ENGLISH_LOCALE ? ENGLISH_LOCALE : 'zh-CN',
  })
}

// Inside a view's set-up the view counts as a user of the clock while it is
// mounted.
export function useNerfRadar() {
  if (getCurrentInstance()) {
    onMounted(useClock)
    onUnmounted(releaseClock)
  }
  return {
    radarData,
    isLoading,
    error,
    syncError,
    mode,
    selectedCardIds,
    now,
    activeItems,
    announcements,
    ownedCards,
    unownedCards,
    hasOwnedNerfedCards,
    selectedItems,
    eligibleSelectedItems,
    computedTotalRefundDust,
    computedBonusDust,
    computedTotalCopies,
    countdownFormatted,
    fetchRadarData,
    syncManifest,
    toggleCardSelection,
    selectAllCards,
    deselectAllCards,
    setMode,
    locateInHearthstone,
  }
}

export function resetNerfRadarForTests(): void {
  radarData.value = null
  isLoading.value = false
  error.value = ''
  syncError.value = ''
  mode.value = 'surplus'
  selectedCardIds.value = new Set()
  now.value = nowSeconds()
  selectionTouched = false
  requestCounter = 0
  if (clockTimer !== null) clearInterval(clockTimer)
  clockTimer = null
  clockUsers = 0
}
