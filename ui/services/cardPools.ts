// CardPoolService: the pool of a card (what it can summon, discover or
// create), asked of the core with a bounded cache and shared requests, and a
// cheap test whether a card has a pool at all.
import { reactive, toRaw } from 'vue'
import { getCardPool as askCardPool } from '../bridge/api'
import { logFailure } from '../shared/log'
import type { CardPoolResponse, SummonPoolContext } from '../bridge/types'
import { cardDataRevision } from './cardData'
import { preloadCardImages, stripCardPrefix } from './cardImages'

export const MAX_POOL_ENTRIES = 128
// A found pool warms the images of its first cards.
const POOL_PRELOAD_CARDS = 12
const POOL_PRELOAD_LIMIT = 16

// Cards presumed to have a pool before any answer is known, so that views can
// offer the pool at once.
export const PRESUMED_POOL_CARDS: ReadonlySet<string> = new Set([
  'TTN_415', 'TTN_429', 'TTN_737', 'TTN_960', 'TTN_075', 'TTN_800', 'TTN_092', 'TTN_721', 'TTN_858', 'TTN_862',
  'TTN_903', 'YOG_516', 'TID_711', 'TID_712', 'TSC_026', 'TSC_029', 'TSC_030', 'TSC_216', 'TSC_219', 'TSC_639',
  'TSC_660', 'TSC_937', 'TSC_950', 'TSC_962', 'VAC_702', 'THD_024', 'LOOT_357', 'TOY_330', 'VAC_955', 'RLK_222',
  'TSC_641', 'TSC_032', 'TSC_934', 'TOY_829', 'TTN_850', 'VAC_959', 'WORK_027', 'TIME_890', 'TIME_890t2', 'CATA_723',
  'JAIL_912', 'VAC_437', 'VAC_501', 'VAC_519', 'VAC_413', 'VAC_424', 'VAC_507', 'VAC_957', 'VAC_336', 'VAC_449',
  'VAC_945', 'VAC_340',
])

// Insertion order is the eviction order. null: the card has no pool, or the
// request failed.
export const poolCache = reactive(new Map<string, CardPoolResponse | null>())
const inFlight = new Map<string, Promise<CardPoolResponse | null>>()

export function formatWord(format: string | null | undefined): 'WILD' | 'STANDARD' {
  return (format ?? '').toUpperCase().includes('WILD') ? 'WILD' : 'STANDARD'
}

export function shortPoolKey(cardId: string, format: string): string {
  return `${formatWord(format)}:${cardId}`
}

export function fullPoolKey(
  cardId: string,
  format: string,
  deckCards?: string[] | null,
  context?: SummonPoolContext | null,
): string {
  const deck = deckCards ? [...deckCards].sort().join(',') : '?'
  const ctx = context ? JSON.stringify(context) : 'null'
  return `${shortPoolKey(cardId, format)}:${deck}:${ctx}`
}

function cachePool(key: string, pool: CardPoolResponse | null): void {
  poolCache.set(key, pool)
  while (poolCache.size > MAX_POOL_ENTRIES) {
    const oldest = toRaw(poolCache).keys().next().value as string
    poolCache.delete(oldest)
  }
}

export function clearCardPoolCache(): void {
  poolCache.clear()
}

function lookUp(
  cardId: string,
  format: string,
  deckCards: string[] | undefined,
  context: SummonPoolContext | undefined,
  retrying?: Promise<CardPoolResponse | null>,
): Promise<CardPoolResponse | null> {
  const short = shortPoolKey(cardId, format)
  const full = fullPoolKey(cardId, format, deckCards, context)
  if (poolCache.has(short)) return Promise.resolve(poolCache.get(short) ?? null)
  if (poolCache.has(full)) return Promise.resolve(poolCache.get(full) ?? null)
  const shared = inFlight.get(full)
  if (shared && shared !== retrying) return shared

  const revision = cardDataRevision.value
  const request: Promise<CardPoolResponse | null> = askCardPool({
    cardId,
    format: formatWord(format),
    deckCards,
    context,
  })
    .then((answer) => {
      // An answer for an older revision is dropped and the look-up made again
      // for the new one.
      if (cardDataRevision.value !== revision) return lookUp(cardId, format, deckCards, context, request)
      const pool = answer && Array.isArray(answer.cards) && answer.cards.length > 0 ? answer : null
      cachePool(pool === null || !pool.context_dependent ? short : full, pool)
      if (pool) {
        const ids = pool.cards.slice(0, POOL_PRELOAD_CARDS).map((card) => card.card_id)
        preloadCardImages(ids, ['256x'], undefined, POOL_PRELOAD_LIMIT).catch(logFailure('preloading a pool\'s images'))
      }
      return pool
    })
    .catch((error: unknown) => {
      console.error(`[CardPoolService] Failed to load card pool for ${cardId}:`, error)
      if (cardDataRevision.value === revision) cachePool(full, null)
      return null
    })
    .finally(() => {
      // The full key carries no revision: a newer request under the same key
      // exists only after a revision change, and is never removed here.
      if (cardDataRevision.value === revision && inFlight.get(full) === request) inFlight.delete(full)
    })
  inFlight.set(full, request)
  return request
}

export function getCardPool(
  cardId: string,
  format: string = 'STANDARD',
  deckCards?: string[] | null,
  context?: SummonPoolContext | null,
): Promise<CardPoolResponse | null> {
  if (!cardId) return Promise.resolve(null)
  return lookUp(cardId, format, deckCards ?? undefined, context ?? undefined)
}

export function hasCardPool(
  cardId: string,
  format: string = 'STANDARD',
  deckCards?: string[] | null,
  context?: SummonPoolContext | null,
): boolean {
  if (!cardId) return false
  const short = shortPoolKey(cardId, format)
  if (poolCache.has(short)) return poolCache.get(short) !== null
  const full = fullPoolKey(cardId, format, deckCards, context)
  if (poolCache.has(full)) return poolCache.get(full) !== null
  return PRESUMED_POOL_CARDS.has(stripCardPrefix(cardId))
}

export function resetCardPoolServiceForTests(): void {
  poolCache.clear()
  inFlight.clear()
}
