// The pack advisor's state for the whole page: the last answer, which pack
// list is shown and in which order. Every view that calls usePackAdvisor sees
// the same values.
import { computed, ref } from 'vue'
import { getPackAdvisorData } from '../bridge/api'
import type { Card } from '../bridge/types'
import type { PackAdvice, PackAdvisorReply } from './types'

export type PackFormat = 'standard' | 'wild'
export type PackSort = 'score' | 'new_cards' | 'dust_ev'

const advisorData = ref<PackAdvisorReply | null>(null)
const isLoading = ref(false)
const error = ref('')
const formatFilter = ref<PackFormat>('standard')
const sortPreference = ref<PackSort>('score')
let requestCounter = 0

const SORT_FIELD: Record<PackSort, (pack: PackAdvice) => number> = {
  score: (pack) => pack.score,
  new_cards: (pack) => pack.expected_new_cards,
  dust_ev: (pack) => pack.expected_dust_value,
}

const bestStandardPack = computed(() => advisorData.value?.best_standard_pack ?? null)
// A stable sort: packs with equal values keep the core's order.
const currentPacks = computed(() => {
  const data = advisorData.value
  if (!data) return []
  const packs = [...((formatFilter.value === 'wild' ? data.wild_packs : data.standard_packs) ?? [])]
  const field = SORT_FIELD[sortPreference.value]
  return packs.sort((a, b) => field(b) - field(a))
})
const topRecommendedPack = computed(() => currentPacks.value.find((pack) => pack.purchase_recommended) ?? null)

async function fetchAdvisorData(cards?: Card[] | null): Promise<void> {
  const request = ++requestCounter
  isLoading.value = true
  try {
    const answer = await getPackAdvisorData({
      cards: cards && cards.length > 0 ? cards : null,
    })
    if (request !== requestCounter) return
    advisorData.value = answer
    error.value = ''
  } catch (failure) {
    if (request === requestCounter) error.value = typeof failure === 'string' ? failure : String(failure)
  } finally {
    if (request === requestCounter) isLoading.value = false
  }
}

export function usePackAdvisor() {
  return {
    advisorData,
    isLoading,
    error,
    formatFilter,
    sortPreference,
    bestStandardPack,
    currentPacks,
    topRecommendedPack,
    fetchAdvisorData,
  }
}

export function resetPackAdvisorForTests(): void {
  advisorData.value = null
  isLoading.value = false
  error.value = ''
  formatFilter.value = 'standard'
  sortPreference.value = 'score'
  requestCounter = 0
}
