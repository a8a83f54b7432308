// The collection every view of the main window shows, and the disenchant plan
// made from it: the scan (with the game reader's authorization), the cached
// copy, the strategy settings and the plan they give. A later evaluation wins
// over one still running, and a failed scan never blanks a collection shown.
//
// A full collection holds about 8,000 cards and a plan as many targets. They
// are replaced whole and never changed in place, so they are held as they
// came from the core, without the framework's per-field tracking: a deep
// proxy over them made every read of the list, every tab switch and every
// command that carries the cards walk all of them through the proxies, which
// held the page for a fifth of a second at a time.
import { markRaw, ref, shallowRef, watch } from 'vue'
import { authorizeGameReader, evaluateAggressive, evaluateSafe, getCachedCollection, loadCollection as scanCollection } from '../bridge/api'
import type { AggressiveStrategyConfig, CachedCollection, Card, Deck, DisenchantPlan, SafeStrategyConfig } from '../bridge/types'
import { t } from '../boot/i18n'
import type { ShowToast } from './useToast'

export type StrategyTab = 'safe' | 'aggressive'
export type ScanErrorKey = '' | 'advice.scanPermissionFailed' | 'advice.scanGameNotRunning' | 'advice.scanFailed'

export const EMPTY_PLAN: Readonly<DisenchantPlan> = Object.freeze({
  targets: [],
  total_normal_count: 0,
  total_golden_count: 0,
  total_dust: 0,
})

function scanErrorKeyOf(error: string): ScanErrorKey {
  if (error.includes('AUTHORIZATION') || error.includes('PERMISSION')) return 'advice.scanPermissionFailed'
  if (error.includes('GAME_NOT_RUNNING')) return 'advice.scanGameNotRunning'
  return 'advice.scanFailed'
}

export function useCollection(showToast: ShowToast) {
  const cards = shallowRef<Card[]>([])
  const decks = shallowRef<Deck[]>([])
  const lastSynced = ref<number | null>(null)
  const loading = ref(false)
  const authorized = ref(false)
  const scanErrorKey = ref<ScanErrorKey>('')

  const strategyTab = ref<StrategyTab>('safe')
  const safePreference = ref('PreferNormal')
  const keepWildCards = ref(true)
  const aggressiveRarities = ref(['Legendary', 'Epic', 'Rare', 'Common'])
  const keepDeckCards = ref(true)
  const wildOnly = ref(false)
  const plan = shallowRef<DisenchantPlan>({ ...EMPTY_PLAN })

  function takeCollection(cached: CachedCollection | null | undefined): void {
    if (!cached || typeof cached !== 'object') return
    cards.value = markRaw(Array.isArray(cached.cards) ? cached.cards : [])
    decks.value = markRaw(Array.isArray(cached.decks) ? cached.decks : [])
    lastSynced.value = cached.updated_at ?? null
  }

  let planRequest = 0
  // The last plan of each strategy and its settings, for the collection and
  // decks shown. Each evaluation names the held plan's digest: the core
  // still works the plan out, and answers only that it is unchanged when it
  // is, so a page that switches between strategies takes thousands of
  // targets in only when they changed.
  const heldPlans = new Map<string, DisenchantPlan>()
  watch([cards, decks], () => heldPlans.clear(), { flush: 'sync' })

  async function evaluatePlan(): Promise<void> {
    if (cards.value.length === 0) return
    const request = ++planRequest
    const config =
      strategyTab.value === 'safe'
        ? { preference: safePreference.value, keep_wild_cards: keepWildCards.value }
        : { keep_deck_cards: keepDeckCards.value, rarities: [...aggressiveRarities.value], wild_only: wildOnly.value }
    const settings = `${strategyTab.value} ${JSON.stringify(config)}`
    const held = heldPlans.get(settings)
    try {
      const evaluated =
        strategyTab.value === 'safe'
          ? await evaluateSafe({ cards: cards.value, config: config as SafeStrategyConfig, planDigest: held?.plan_digest ?? '' })
          : await evaluateAggressive({
              cards: cards.value,
              decks: decks.value,
              config: config as AggressiveStrategyConfig,
              planDigest: held?.plan_digest ?? '',
            })
      const fresh = 'unchanged' in evaluated ? (held?.plan_digest === evaluated.plan_digest ? held : undefined) : markRaw(evaluated)
      if (fresh === undefined) throw new Error('the core answered a plan unchanged that the page does not hold')
      if (fresh !== held) heldPlans.set(settings, fresh)
      // A later evaluation wins over an earlier one still running.
      if (request === planRequest) plan.value = fresh
    } catch (error) {
      console.error('Failed to evaluate strategy:', error)
    }
  }

  async function loadCollection(userInitiated = false): Promise<void> {
    if (!(userInitiated || authorized.value) || loading.value) return
    loading.value = true
    try {
      if (userInitiated) {
        await authorizeGameReader()
        authorized.value = true
      }
      const result = await scanCollection()
      const answered = Array.isArray(result?.cards) ? result.cards : []
      const failed = typeof result?.error === 'string'
      // A failed scan never blanks a collection already shown.
      if (!(failed && answered.length === 0 && cards.value.length > 0)) {
        cards.value = markRaw(answered)
        decks.value = markRaw(Array.isArray(result?.decks) ? result.decks : [])
      }
      if (failed) {
        const key = scanErrorKeyOf(result.error as string)
        if (userInitiated) {
          scanErrorKey.value = key
          showToast(t(key), true)
        }
      } else {
        scanErrorKey.value = ''
      }
      // The scan's cards are shown already; only the time of the last sync
      // comes from the cache, and without it the old time stays.
      const cached = await getCachedCollection().catch(() => null)
      if (cached && cached.updated_at !== undefined && cached.updated_at !== null) lastSynced.value = cached.updated_at
      await evaluatePlan()
    } catch (error) {
      console.error('Failed to load collection:', error)
      if (userInitiated) {
        scanErrorKey.value = 'advice.scanFailed'
        showToast(t('advice.scanFailed'), true)
      }
    } finally {
      loading.value = false
    }
  }

  // The rarities are a small list that may change in place; the collection
  // counts as changed only when a new one replaces it.
  const rarityList = () => aggressiveRarities.value.join()
  watch([strategyTab, safePreference, keepWildCards, rarityList, keepDeckCards, wildOnly, cards, decks], () => void evaluatePlan())

  return {
    cards,
    decks,
    lastSynced,
    loading,
    authorized,
    scanErrorKey,
    strategyTab,
    safePreference,
    keepWildCards,
    aggressiveRarities,
    keepDeckCards,
    wildOnly,
    plan,
    takeCollection,
    evaluatePlan,
    loadCollection,
  }
}

export type Collection = ReturnType<typeof useCollection>
