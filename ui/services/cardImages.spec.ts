import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watchEffect } from 'vue'
import { setBridge } from '../bridge'
import { createHarness, deferred, type Harness } from '../bridge/harness'
import type { CardDataStatus } from '../bridge/types'
import {
  MAX_BANNER_ENTRIES,
  MAX_BANNER_LOADS,
  MAX_IMAGE_BYTES,
  MAX_IMAGE_ENTRIES,
  bannerCacheStats,
  imageCacheStats,
  imageKey,
} from './cardImages'
import {
  applyCardDataStatus,
  bannerPicture,
  clearBannerCache,
  cardDataRevision,
  getCardImageUrl,
  imageCache,
  initCardDataService,
  isImagePending,
  loadBannerImage,
  loadCardImage,
  preloadCardImages,
  resetCardServicesForTests,
  stripCardPrefix,
} from './index'

const ART = 'https://art.tarnwick.app'

let harness: Harness

beforeEach(() => {
  resetCardServicesForTests()
  harness = createHarness({ get_card_image: ({ cardId }: any) => `/home/p/card_cache/${cardId}.png` })
  setBridge(harness.bridge)
})

afterEach(() => {
  setBridge(null)
  vi.restoreAllMocks()
})

function status(revision: string, images: CardDataStatus['images'] = {}): CardDataStatus {
  return { revision, build: 1, base_url: 'https://storage.tarnwick.app/', images }
}

describe('image sources', () => {
  it('answers the render address first, then the local file once the core has it, with one request per key', async () => {
    const first = getCardImageUrl('CS2_029')
    expect(first).toBe(`${ART}/v1/render/latest/zhCN/256x/CS2_029.png?data_version=bundled`)
    expect(getCardImageUrl('CS2_029')).toBe(first) // the load is shared
    expect(harness.callsOf('get_card_image')).toEqual([
      { command: 'get_card_image', args: { cardId: 'CS2_029', resolution: '256x', lang: 'zhCN' } },
    ])
    await flushPromises()
    const local = 'asset://localhost/' + encodeURIComponent('/home/p/card_cache/CS2_029.png')
    expect(getCardImageUrl('CS2_029')).toBe(local)
    expect(await loadCardImage('CS2_029')).toBe(local)
    expect(harness.callsOf('get_card_image')).toHaveLength(1)
  })

  it('carries the revision, uses prepared files and never asks for a pending image', () => {
    applyCardDataStatus(
      status('r 7', {
        zhCN_256x_READY: { status: 'ready', path: 'images/zhCN/256x/READY.png' },
        zhCN_256x_HALF: { status: 'pending', path: '' },
        zhCN_512x_HALF: { status: 'ready', path: 'images/zhCN/512x/HALF.png' },
        zhCN_256x_BOTH: { status: 'pending', path: '' },
        zhCN_512x_BOTH: { status: 'pending', path: '' },
      }),
    )
    expect(getCardImageUrl('CS2_029', '512x', 'enUS')).toBe(
      `${ART}/v1/render/latest/enUS/512x/CS2_029.png?data_version=r+7`,
    )
    expect(getCardImageUrl('READY')).toBe('https://storage.tarnwick.app/images/zhCN/256x/READY.png')
    expect(getCardImageUrl('HALF')).toBe('https://storage.tarnwick.app/images/zhCN/512x/HALF.png')
    expect(isImagePending('HALF', '256x')).toBe(false)
    expect(isImagePending('BOTH', '256x')).toBe(true)
    expect(getCardImageUrl('BOTH')).toBe('')
    expect(harness.callsOf('get_card_image').map((c: any) => c.args.cardId)).toEqual(['CS2_029', 'READY', 'HALF'])
    expect(harness.callsOf('get_card_image')[2].args).toMatchObject({ resolution: '512x' })
  })

  it('puts no id outside letters, digits and underscores into an address or a request', async () => {
    for (const id of ['', '../etc/passwd', 'CS2_029?x=1', 'CS2 029', 'CS2_029/../a']) {
      expect(getCardImageUrl(id), id).toBe('')
      expect(await loadCardImage(id), id).toBe('')
    }
    await preloadCardImages(['../x', 'a/b'])
    expect(harness.calls).toEqual([])
  })

  it('strips one known set prefix', () => {
    const cases: Array<[string, string]> = [
      ['CORE_TSC_026', 'TSC_026'],
      ['VAN_EX1_001', 'EX1_001'],
      ['WON_CORE_X', 'CORE_X'],
      ['TSC_026', 'TSC_026'],
      ['', ''],
    ]
    for (const [id, expected] of cases) expect(stripCardPrefix(id)).toBe(expected)
  })
})

describe('the image cache', () => {
  const dataSource = (chars: number) => 'data:image/png;base64,' + 'A'.repeat(chars)

  it('keeps at most 192 entries, the least recently used going first', async () => {
    harness.answer('get_card_image', ({ cardId }: any) => `data:${cardId}`)
    for (let i = 0; i < MAX_IMAGE_ENTRIES; i++) getCardImageUrl(`C_${i}`)
    await flushPromises()
    expect(imageCacheStats().entries).toBe(MAX_IMAGE_ENTRIES)
    getCardImageUrl('C_0') // touched: now the most recent
    getCardImageUrl('C_NEW')
    await flushPromises()
    expect(imageCacheStats().entries).toBe(MAX_IMAGE_ENTRIES)
    expect(imageCache.has(imageKey('bundled', 'zhCN', '256x', 'C_0'))).toBe(true)
    expect(imageCache.has(imageKey('bundled', 'zhCN', '256x', 'C_1'))).toBe(false)
    expect(imageCache.has(imageKey('bundled', 'zhCN', '256x', 'C_NEW'))).toBe(true)
  })

  it('keeps the counted size (twice the text length) within 96 MiB without redrawing evicted pictures', async () => {
    const chars = 10 * 1024 * 1024 // 20 MiB counted each: four fit, the fifth evicts the first
    harness.answer('get_card_image', () => dataSource(chars))
    const firstKey = imageKey('bundled', 'zhCN', '256x', 'BIG_0')
    let redraws = 0
    watchEffect(() => {
      imageCache.get(firstKey)
      redraws++
    })
    for (let i = 0; i < 4; i++) getCardImageUrl(`BIG_${i}`)
    await flushPromises()
    const afterFour = redraws
    expect(imageCacheStats().countedBytes).toBeLessThanOrEqual(MAX_IMAGE_BYTES)
    expect(imageCache.has(firstKey)).toBe(true)
    getCardImageUrl('BIG_4')
    await flushPromises()
    expect(imageCache.has(firstKey)).toBe(false)
    expect(imageCacheStats().entries).toBe(4)
    expect(imageCacheStats().countedBytes).toBe(4 * 2 * dataSource(chars).length)
    expect(redraws).toBe(afterFour)
  })
})

describe('preloading', () => {
  it('fetches distinct, not pending, not cached ids in one batch and stores what the channel delivers', async () => {
    applyCardDataStatus(status('r1', { zhCN_256x_PEND: { status: 'pending', path: '' } }))
    harness.answer('get_card_image', () => 'data:single')
    getCardImageUrl('CACHED')
    await flushPromises()
    const batch = deferred<Record<string, string>>()
    harness.answer('preload_card_images', (args: any) => {
      harness.channel(args.onImage.id)!.onmessage(['A', '/cache/A.png'])
      return batch.promise
    })
    const done = preloadCardImages(['A', 'B', 'A', '', 'PEND', 'CACHED', 'C', 'D'], ['256x'], 'zhCN', 4)
    await flushPromises()
    const call = harness.callsOf('preload_card_images')[0].args as any
    expect(call.cardIds).toEqual(['A', 'B'])
    expect(call).toMatchObject({ resolution: '256x', lang: 'zhCN' })
    // While the batch runs its keys show the placeholder and start no load.
    expect(getCardImageUrl('B')).toBe('')
    expect(getCardImageUrl('A')).toBe('asset://localhost/' + encodeURIComponent('/cache/A.png'))
    batch.resolve({ B: 'data:b' })
    await done
    expect(getCardImageUrl('B')).toBe('data:b')
    expect(harness.callsOf('get_card_image')).toHaveLength(1)
  })

  it('logs a failed batch and lets go of its keys', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    harness.answer('preload_card_images', () => {
      throw 'busy'
    })
    await preloadCardImages(['A'], ['512x'], 'enUS')
    expect(log).toHaveBeenCalledWith('[CardImageService] Preload failed for enUS 512x:', 'busy')
    expect(getCardImageUrl('A', '512x', 'enUS')).toContain('/v1/render/latest/enUS/512x/A.png')
    expect(harness.callsOf('get_card_image')).toHaveLength(1)
  })
})

describe('card-data revision', () => {
  it('takes an event that arrives before the status answer, and empties the caches for the new revision', async () => {
    const answer = deferred<CardDataStatus>()
    harness.answer('get_card_data_status', () => answer.promise)
    getCardImageUrl('CS2_029')
    await flushPromises()
    expect(getCardImageUrl('CS2_029')).toMatch(/^asset:/)
    const started = initCardDataService()
    await flushPromises()
    harness.emitFromCore('card-data-updated', status('new'))
    answer.resolve(status('older'))
    await started
    expect(cardDataRevision.value).toBe('new')
    expect(getCardImageUrl('CS2_029')).toBe(`${ART}/v1/render/latest/zhCN/256x/CS2_029.png?data_version=new`)
    expect(harness.callsOf('get_card_image')).toHaveLength(2)
  })

  it('stays "bundled" when the status has no revision or cannot be had, and resyncs when the page comes back', async () => {
    harness.answer('get_card_data_status', () => ({ revision: '', base_url: '', images: {} }))
    harness.answer('sync_card_data', () => null)
    await initCardDataService()
    expect(cardDataRevision.value).toBe('bundled')
    window.dispatchEvent(new Event('online'))
    expect(harness.callsOf('sync_card_data')).toEqual([{ command: 'sync_card_data', args: undefined }])
  })

  it('stores nothing from a load that ends after the revision changed', async () => {
    const slow = deferred<string>()
    harness.answer('get_card_image', () => slow.promise)
    getCardImageUrl('CS2_029')
    applyCardDataStatus(status('r2'))
    slow.resolve('/cache/old.png')
    await flushPromises()
    expect(imageCacheStats().entries).toBe(0)
  })
})

describe('banners', () => {
  it('runs at most three loads at a time, in order, sharing a key and caching the result', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>()
    harness.answer('get_card_image', ({ cardId }: any) => {
      const d = deferred<string>()
      answers.set(cardId, d)
      return d.promise
    })
    const ids = ['B1', 'B2', 'B3', 'B4', 'B5']
    const results = ids.map((id) => loadBannerImage(id, 'zhCN'))
    const shared = loadBannerImage('B1', 'zhCN')
    await flushPromises()
    expect([...answers.keys()]).toEqual(['B1', 'B2', 'B3'])
    expect(bannerCacheStats()).toMatchObject({ running: MAX_BANNER_LOADS, queued: 2 })
    answers.get('B2')!.resolve('data:b2')
    await flushPromises()
    expect([...answers.keys()]).toEqual(['B1', 'B2', 'B3', 'B4'])
    for (const id of ['B1', 'B3', 'B4']) answers.get(id)!.resolve(`data:${id.toLowerCase()}`)
    await flushPromises()
    answers.get('B5')!.reject('gone')
    expect(await Promise.all(results)).toEqual(['data:b1', 'data:b2', 'data:b3', 'data:b4', ''])
    expect(await shared).toBe('data:b1')
    expect(await loadBannerImage('B2', 'zhCN')).toBe('data:b2')
    expect(bannerCacheStats()).toMatchObject({ entries: 4, running: 0, queued: 0 })
    expect(harness.callsOf('get_card_image')).toHaveLength(5)
  })

  it('holds each cached banner\'s decoded picture while the banner stays cached, and none for a picture that does not decode', async () => {
    harness.answer('get_card_image', ({ cardId }: any) => `data:${cardId}`)
    const decode = vi.spyOn(HTMLImageElement.prototype, 'decode')
    decode.mockImplementation(function (this: HTMLImageElement) {
      return this.getAttribute('src') === 'data:BROKEN' ? Promise.reject(new Error('broken')) : Promise.resolve()
    })
    const ids = Array.from({ length: MAX_BANNER_ENTRIES }, (_, at) => `B${at}`)
    for (const id of [...ids, 'BROKEN']) await loadBannerImage(id, 'zhCN')
    expect(bannerPicture('B1', 'zhCN')?.getAttribute('src')).toBe('data:B1')
    // The broken picture is cached as a source for an <img> of its own.
    expect(bannerPicture('BROKEN', 'zhCN')).toBeUndefined()
    expect(await loadBannerImage('BROKEN', 'zhCN')).toBe('data:BROKEN')
    // The oldest banner left the cache, and its picture with it.
    expect(bannerPicture('B0', 'zhCN')).toBeUndefined()
    expect(bannerPicture('B1', 'enUS')).toBeUndefined()
    clearBannerCache()
    expect(bannerPicture('B1', 'zhCN')).toBeUndefined()
  })

  it('counts a banner shown from its held picture as recently used', async () => {
    harness.answer('get_card_image', ({ cardId }: any) => `data:${cardId}`)
    vi.spyOn(HTMLImageElement.prototype, 'decode').mockResolvedValue(undefined)
    for (let at = 0; at < MAX_BANNER_ENTRIES; at++) await loadBannerImage(`B${at}`, 'zhCN')
    expect(bannerPicture('B0', 'zhCN')).toBeDefined()
    await loadBannerImage('NEW', 'zhCN')
    expect(bannerPicture('B0', 'zhCN')).toBeDefined()
    expect(bannerPicture('B1', 'zhCN')).toBeUndefined()
  })

  it('draws a banner from the small picture, even with the large one cached or on its way, and the large only when the small is pending', async () => {
    applyCardDataStatus(status('bundled', { enUS_256x_PEND: { status: 'pending', path: '' }, enUS_512x_PEND: { status: 'ready', path: 'PEND.png' } }))
    harness.answer('get_card_image', ({ cardId, resolution }: any) => `/cache/${cardId}-${resolution}.png`)
    // The rows' large pictures: one cached, one still on its way.
    const batch = deferred<Record<string, string>>()
    harness.answer('preload_card_images', (args: any) => {
      harness.channel(args.onImage.id)!.onmessage(['CACHED', '/cache/CACHED-512x.png'])
      return batch.promise
    })
    void preloadCardImages(['CACHED', 'LOADING'], ['512x'], 'enUS', 2)
    await flushPromises()
    const sources = await Promise.all(['CACHED', 'LOADING', 'PEND'].map((id) => loadBannerImage(id, 'enUS')))
    const local = (name: string) => 'asset://localhost/' + encodeURIComponent(`/cache/${name}.png`)
    expect(sources).toEqual([local('CACHED-256x'), local('LOADING-256x'), local('PEND-512x')])
    expect(harness.callsOf('get_card_image').map(({ args }: any) => `${args.cardId} ${args.resolution}`)).toEqual([
      'CACHED 256x',
      'LOADING 256x',
      'PEND 512x',
    ])
    batch.resolve({})
  })

  it('drops a queued job whose only caller aborted before it started', async () => {
    harness.answer('get_card_image', () => deferred<string>().promise)
    for (const id of ['B1', 'B2', 'B3']) void loadBannerImage(id, 'zhCN')
    const controller = new AbortController()
    const waiting = loadBannerImage('B4', 'zhCN', controller.signal)
    expect(bannerCacheStats().queued).toBe(1)
    controller.abort()
    expect(await waiting).toBe('')
    expect(bannerCacheStats().queued).toBe(0)
    expect(await loadBannerImage('B5', 'zhCN', controller.signal)).toBe('')
  })
})
