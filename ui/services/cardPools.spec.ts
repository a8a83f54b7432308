import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type Harness } from '../bridge/harness'
import type { CardPoolResponse } from '../bridge/types'
import { MAX_POOL_ENTRIES, formatWord, fullPoolKey, poolCache, shortPoolKey } from './cardPools'
import { getCardPool, hasCardPool, initCardDataService, resetCardServicesForTests } from './index'

let harness: Harness

function pool(cardId: string, contextDependent: boolean, cards = 1): CardPoolResponse {
  return {
    card_id: cardId,
    title: '池',
    pool_type: 'token',
    cards: Array.from({ length: cards }, (_, i) => ({ card_id: `${cardId}_t${i}`, name: `t${i}` })),
    context_dependent: contextDependent,
  }
}

beforeEach(() => {
  resetCardServicesForTests()
  harness = createHarness({ preload_card_images: () => ({}), get_card_data_status: () => null })
  setBridge(harness.bridge)
})

afterEach(() => {
  setBridge(null)
  vi.restoreAllMocks()
})

describe('pool keys', () => {
  it('name the format word, the sorted deck or "?", and the context or "null"', () => {
    expect(formatWord('ft_wild')).toBe('WILD')
    expect(formatWord('FT_STANDARD')).toBe('STANDARD')
    expect(formatWord('')).toBe('STANDARD')
    expect(shortPoolKey('TSC_026', 'wild')).toBe('WILD:TSC_026')
    expect(fullPoolKey('TSC_026', 'STANDARD')).toBe('STANDARD:TSC_026:?:null')
    expect(fullPoolKey('TSC_026', 'STANDARD', ['B', 'A', 'C'], { hand: [1] })).toBe(
      'STANDARD:TSC_026:A,B,C:{"hand":[1]}',
    )
  })
})

describe('getCardPool', () => {
  it('finds a pool that does not depend on the context again for any deck; a dependent one only for the same', async () => {
    harness.answer('get_card_pool', ({ cardId }: any) => pool(cardId, cardId === 'DEP'))
    await getCardPool('FREE', 'wild', ['A'], { x: 1 })
    await getCardPool('FREE', 'WILD', ['B'], null)
    await getCardPool('DEP', 'STANDARD', ['B', 'A'], { x: 1 })
    await getCardPool('DEP', 'STANDARD', ['A', 'B'], { x: 1 })
    await getCardPool('DEP', 'STANDARD', ['A'], { x: 1 })
    expect(harness.callsOf('get_card_pool').map((c) => c.args)).toEqual([
      { cardId: 'FREE', format: 'WILD', deckCards: ['A'], context: { x: 1 } },
      { cardId: 'DEP', format: 'STANDARD', deckCards: ['B', 'A'], context: { x: 1 } },
      { cardId: 'DEP', format: 'STANDARD', deckCards: ['A'], context: { x: 1 } },
    ])
    // A found pool warms the images of its first cards.
    expect(harness.callsOf('preload_card_images')[0].args).toMatchObject({ cardIds: ['FREE_t0'], resolution: '256x' })
  })

  it('shares a request in flight and counts an answer without cards as no pool', async () => {
    const answer = deferred<CardPoolResponse>()
    harness.answer('get_card_pool', () => answer.promise)
    const first = getCardPool('EMPTY')
    const second = getCardPool('EMPTY')
    answer.resolve(pool('EMPTY', false, 0))
    expect(await first).toBeNull()
    expect(await second).toBeNull()
    expect(harness.callsOf('get_card_pool')).toHaveLength(1)
    expect(poolCache.get('STANDARD:EMPTY')).toBeNull()
    expect(await getCardPool('')).toBeNull()
  })

  it('asks again for the new revision when the card data changed while a request ran', async () => {
    await initCardDataService()
    const old = deferred<CardPoolResponse>()
    harness.answer('get_card_pool', () => old.promise)
    const looking = getCardPool('TSC_026')
    await flushPromises()
    harness.answer('get_card_pool', () => pool('TSC_026', false, 2))
    harness.emitFromCore('card-data-updated', { revision: 'r2', base_url: '', images: {} })
    old.resolve(pool('TSC_026', false, 5))
    const found = await looking
    expect(found?.cards).toHaveLength(2)
    expect(harness.callsOf('get_card_pool')).toHaveLength(2)
    // A pool cached before a revision change is asked again after it.
    harness.emitFromCore('card-data-updated', { revision: 'r3', base_url: '', images: {} })
    await getCardPool('TSC_026')
    expect(harness.callsOf('get_card_pool')).toHaveLength(3)
  })

  it('logs a failure, caches null under the full key and answers null', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    harness.answer('get_card_pool', () => {
      throw 'invalid args'
    })
    expect(await getCardPool('X1', 'STANDARD', ['A'])).toBeNull()
    expect(log).toHaveBeenCalledWith('[CardPoolService] Failed to load card pool for X1:', 'invalid args')
    expect(poolCache.has('STANDARD:X1:A:null')).toBe(true)
    await getCardPool('X1', 'STANDARD', ['A'])
    expect(harness.callsOf('get_card_pool')).toHaveLength(1)
  })

  it('keeps at most 128 pools, dropping the oldest inserted', async () => {
    harness.answer('get_card_pool', ({ cardId }: any) => pool(cardId, false))
    for (let i = 0; i <= MAX_POOL_ENTRIES; i++) await getCardPool(`P_${i}`)
    expect(poolCache.size).toBe(MAX_POOL_ENTRIES)
    expect(poolCache.has('STANDARD:P_0')).toBe(false)
    expect(poolCache.has('STANDARD:P_1')).toBe(true)
  })
})

describe('hasCardPool', () => {
  it('presumes the listed cards before an answer and follows the answer afterwards', async () => {
    expect(hasCardPool('CORE_TSC_026')).toBe(true)
    expect(hasCardPool('TSC_026')).toBe(true)
    expect(hasCardPool('CS2_029')).toBe(false)
    expect(hasCardPool('')).toBe(false)
    harness.answer('get_card_pool', ({ cardId }: any) => (cardId === 'CS2_029' ? pool(cardId, true) : null))
    await getCardPool('TSC_026')
    expect(hasCardPool('TSC_026')).toBe(false)
    await getCardPool('CS2_029', 'STANDARD', ['A'])
    expect(hasCardPool('CS2_029', 'STANDARD', ['A'])).toBe(true)
    expect(hasCardPool('CS2_029', 'STANDARD', ['B'])).toBe(false)
  })
})
