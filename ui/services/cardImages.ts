// CardImageService: turns a card id into an image source for the views. At
// once a remote address (the object storage's prepared file or the render
// service), and, as soon as the core's image cache has the file, a local
// source. Views read `imageCache` reactively, so a view that first got a
// remote address redraws with the local one when its load stores it.
import { reactive, toRaw } from 'vue'
import { convertFileSrc, createChannel } from '../bridge'
import { getCardImage, preloadCardImages as askPreload } from '../bridge/api'
import { imageLocaleCode, type ImageLocaleCode } from '../boot/i18n'
import { cardArtBase } from '../boot/addresses'
import { cardDataRevision, cardDataStatus, imageAssetStatus } from './cardData'

export type Resolution = '256x' | '512x'

export const MAX_IMAGE_ENTRIES = 192
export const MAX_IMAGE_BYTES = 96 * 1024 * 1024
export const MAX_BANNER_ENTRIES = 80
export const MAX_BANNER_BYTES = 16 * 1024 * 1024
export const MAX_BANNER_LOADS = 3
export const DEFAULT_PRELOAD_LIMIT = 10
const BANNER_RESOLUTION: Resolution = '256x'

// Only ids of this shape are put into an address or asked of the core: card
// ids are letters, digits and underscores, and anything else is not a card.
const CARD_ID = /^[A-Za-z0-9_]+$/

export function isCardId(cardId: string): boolean {
  return CARD_ID.test(cardId)
}

const CARD_PREFIXES = ['CORE_', 'VAN_', 'WON_']

export function stripCardPrefix(cardId: string): string {
  if (!cardId) return ''
  const prefix = CARD_PREFIXES.find((p) => cardId.startsWith(p))
  return prefix ? cardId.slice(prefix.length) : cardId
}

function otherResolution(resolution: Resolution): Resolution {
  return resolution === '256x' ? '512x' : '256x'
}

export function imageKey(revision: string, localeCode: string, resolution: string, cardId: string): string {
  return `${revision}_${localeCode}_${resolution}_${cardId}`
}

// The render service's picture of a card for this card-data revision.
export function renderUrl(cardId: string, resolution: Resolution, localeCode: ImageLocaleCode | string): string {
  if (!isCardId(cardId)) return ''
  const query = new URLSearchParams({ data_version: cardDataRevision.value })
  return `${cardArtBase()}/v1/render/latest/${encodeURIComponent(localeCode)}/${encodeURIComponent(resolution)}/${cardId}.png?${query}`
}

// ---------------------------------------------------------------------------
// Bounded source caches: least recently used first out, sized as twice the
// length of the stored text.

interface Recency {
  sizes: Map<string, number> // key -> counted size, oldest first
  total: number
  maxEntries: number
  maxBytes: number
}

function newRecency(maxEntries: number, maxBytes: number): Recency {
  return { sizes: new Map(), total: 0, maxEntries, maxBytes }
}

export function countedSize(source: string): number {
  return source.length * 2
}

function touch(recency: Recency, key: string): void {
  const size = recency.sizes.get(key)
  if (size === undefined) return
  recency.sizes.delete(key)
  recency.sizes.set(key, size)
}

// Records the entry as the most recent and answers the keys to remove.
function admit(recency: Recency, key: string, size: number): string[] {
  const old = recency.sizes.get(key)
  if (old !== undefined) {
    recency.total -= old
    recency.sizes.delete(key)
  }
  recency.sizes.set(key, size)
  recency.total += size
  const evicted: string[] = []
  while (recency.total > recency.maxBytes || recency.sizes.size > recency.maxEntries) {
    const [oldest, oldestSize] = recency.sizes.entries().next().value as [string, number]
    recency.sizes.delete(oldest)
    recency.total -= oldestSize
    evicted.push(oldest)
  }
  return evicted
}

// ---------------------------------------------------------------------------
// The image cache

export const imageCache = reactive(new Map<string, string>())
const imageRecency = newRecency(MAX_IMAGE_ENTRIES, MAX_IMAGE_BYTES)
const inFlight = new Map<string, Promise<void>>()
// Keys a preload batch is fetching: views show their placeholder meanwhile.
export const batchKeys = reactive(new Set<string>())

export function imageCacheStats(): { entries: number; countedBytes: number } {
  return { entries: imageRecency.sizes.size, countedBytes: imageRecency.total }
}

function storeImage(key: string, source: string): void {
  // A path of the core's cache folder becomes an address of the shell's
  // asset protocol (the core allows that folder).
  const stored = source.startsWith('data:') ? source : convertFileSrc(source)
  imageCache.set(key, stored)
  // Evicted entries go without redrawing the views that show them: those
  // keep the picture they have.
  for (const evicted of admit(imageRecency, key, countedSize(stored))) toRaw(imageCache).delete(evicted)
}

export function clearImageCache(): void {
  imageCache.clear()
  imageRecency.sizes.clear()
  imageRecency.total = 0
}

function startLoad(key: string, cardId: string, resolution: Resolution, localeCode: string): void {
  const revision = cardDataRevision.value
  const load: Promise<void> = getCardImage({ cardId, resolution, lang: localeCode })
    .then((source) => {
      if (typeof source === 'string' && source !== '' && cardDataRevision.value === revision) storeImage(key, source)
    })
    // A card whose image failed keeps its text tile, nothing is cached, and
    // the next time it is shown asks again; a warning per card shown would
    // flood the console whenever the image host is out of reach.
    .catch(() => {})
    .finally(() => {
      if (inFlight.get(key) === load) inFlight.delete(key)
    })
  inFlight.set(key, load)
}

export function isImagePending(cardId: string, resolution: Resolution, localeCode: string = imageLocaleCode.value): boolean {
  return (
    imageAssetStatus(cardId, localeCode, resolution)?.status === 'pending' &&
    imageAssetStatus(cardId, localeCode, otherResolution(resolution))?.status !== 'ready'
  )
}

export function getCardImageUrl(
  cardId: string,
  resolution: Resolution = '256x',
  localeCode: string = imageLocaleCode.value,
): string {
  if (!cardId || !isCardId(cardId)) return ''
  const entry = imageAssetStatus(cardId, localeCode, resolution)
  if (entry?.status === 'pending') {
    const other = otherResolution(resolution)
    if (imageAssetStatus(cardId, localeCode, other)?.status === 'ready') return getCardImageUrl(cardId, other, localeCode)
    return '' // a pending image is never requested
  }
  const key = imageKey(cardDataRevision.value, localeCode, resolution, cardId)
  const cached = imageCache.get(key)
  if (cached !== undefined) {
    touch(imageRecency, key)
    return cached
  }
  if (batchKeys.has(key)) return ''
  if (!inFlight.has(key)) startLoad(key, cardId, resolution, localeCode)
  if (entry?.status === 'ready') return (cardDataStatus.value?.base_url ?? '') + entry.path
  return renderUrl(cardId, resolution, localeCode)
}

// The image of a card at one resolution: the cached source, or the one its
// load stores.
async function loadAt(cardId: string, resolution: Resolution, localeCode: string): Promise<string> {
  const key = imageKey(cardDataRevision.value, localeCode, resolution, cardId)
  const cached = imageCache.get(key)
  if (cached !== undefined) {
    touch(imageRecency, key)
    return cached
  }
  getCardImageUrl(cardId, resolution, localeCode)
  await inFlight.get(key)
  return imageCache.get(key) ?? ''
}

// Whether the card's small picture is still to come while its large one is
// there to use.
function onlyLargeReady(cardId: string, localeCode: string): boolean {
  return (
    imageAssetStatus(cardId, localeCode, '256x')?.status === 'pending' &&
    imageAssetStatus(cardId, localeCode, '512x')?.status === 'ready'
  )
}

// The large picture when it is cached or on its way, else the small one.
export async function loadCardImage(cardId: string, localeCode: string = imageLocaleCode.value): Promise<string> {
  if (!cardId || !isCardId(cardId)) return ''
  const key512 = imageKey(cardDataRevision.value, localeCode, '512x', cardId)
  const use512 = imageCache.has(key512) || inFlight.has(key512) || onlyLargeReady(cardId, localeCode)
  return loadAt(cardId, use512 ? '512x' : '256x', localeCode)
}

// A banner's picture: the small one, which is all a strip as high as a row
// needs (the large one has four times its pixels to decode and draw), unless
// only the large one is there.
function loadBannerSource(cardId: string, localeCode: string): Promise<string> {
  if (!cardId || !isCardId(cardId)) return Promise.resolve('')
  return loadAt(cardId, onlyLargeReady(cardId, localeCode) ? '512x' : BANNER_RESOLUTION, localeCode)
}

export async function preloadCardImages(
  cardIds: string[],
  resolutions: Resolution[] = ['256x'],
  localeCode: string = imageLocaleCode.value,
  limit: number = DEFAULT_PRELOAD_LIMIT,
): Promise<void> {
  const ids = [...new Set(cardIds.filter((id) => id && isCardId(id)))].slice(0, limit)
  if (ids.length === 0) return
  const revision = cardDataRevision.value
  for (const resolution of resolutions) {
    const keyOf = (id: string) => imageKey(revision, localeCode, resolution, id)
    const already = ids.map((id) => inFlight.get(keyOf(id))).filter((load) => load !== undefined)
    const toFetch = ids.filter(
      (id) => !isImagePending(id, resolution, localeCode) && !imageCache.has(keyOf(id)) && !inFlight.has(keyOf(id)),
    )
    if (toFetch.length === 0) {
      await Promise.all(already)
      continue
    }
    const complete = new Map<string, () => void>()
    const loads = new Map<string, Promise<void>>()
    for (const id of toFetch) {
      const key = keyOf(id)
      let done!: () => void
      const load = new Promise<void>((resolve) => (done = resolve))
      loads.set(id, load)
      inFlight.set(key, load)
      batchKeys.add(key)
      complete.set(id, () => {
        batchKeys.delete(key)
        done()
      })
    }
    const deliver = (id: unknown, source: unknown) => {
      if (typeof id !== 'string') return
      const finish = complete.get(id)
      if (!finish) return
      if (typeof source === 'string' && source !== '' && cardDataRevision.value === revision) storeImage(keyOf(id), source)
      finish()
    }
    const channel = createChannel<unknown>((message) => {
      if (Array.isArray(message)) deliver(message[0], message[1])
    })
    try {
      const answer = await askPreload({
        cardIds: toFetch,
        resolution,
        lang: localeCode,
        onImage: channel,
      })
      if (answer && typeof answer === 'object') for (const [id, source] of Object.entries(answer)) deliver(id, source)
    } catch (error) {
      console.error(`[CardImageService] Preload failed for ${localeCode} ${resolution}:`, error)
    } finally {
      for (const id of toFetch) {
        const key = keyOf(id)
        if (inFlight.get(key) === loads.get(id)) inFlight.delete(key)
        complete.get(id)?.()
      }
    }
    await Promise.all(already)
  }
}

// ---------------------------------------------------------------------------
// Banners: the art strips of the assistant's rows, through a queue of their
// own that runs at most three loads at a time, with a small cache.

const bannerCache = new Map<string, string>()
// Each cached banner's decoded picture, held for as long as its source is
// cached. The web view forgets a picture as soon as no element shows it: a
// card that comes back into the list (the next key of a search, a scroll
// back) would otherwise have its file read by the shell and decoded again,
// each time, while the rows wait for their art.
const bannerPictures = new Map<string, HTMLImageElement>()
const bannerRecency = newRecency(MAX_BANNER_ENTRIES, MAX_BANNER_BYTES)

interface BannerJob {
  key: string
  cardId: string
  localeCode: string
  subscribers: Set<(source: string) => void>
  started: boolean
}

const bannerJobs = new Map<string, BannerJob>()
const bannerQueue: BannerJob[] = []
let bannerLoadsRunning = 0

export function bannerCacheStats(): { entries: number; countedBytes: number; running: number; queued: number } {
  return {
    entries: bannerRecency.sizes.size,
    countedBytes: bannerRecency.total,
    running: bannerLoadsRunning,
    queued: bannerQueue.length,
  }
}

function storeBanner(key: string, source: string, picture: HTMLImageElement | null): void {
  const size = countedSize(source)
  if (size > MAX_BANNER_BYTES) return
  bannerCache.set(key, source)
  if (picture) bannerPictures.set(key, picture)
  else bannerPictures.delete(key)
  for (const evicted of admit(bannerRecency, key, size)) {
    bannerCache.delete(evicted)
    bannerPictures.delete(evicted)
  }
}

export function clearBannerCache(): void {
  bannerCache.clear()
  bannerPictures.clear()
  bannerRecency.sizes.clear()
  bannerRecency.total = 0
}

// A banner's picture decoded before it is handed out: a row that shows it
// then draws it at once, not in a frame of its own after an off-thread
// decode. Answers the decoded picture, or null where the page cannot decode
// ahead (the source then goes as it is) or the picture is broken.
function decodedAhead(source: string): Promise<HTMLImageElement | null> {
  if (typeof Image !== 'function') return Promise.resolve(null)
  const image = new Image()
  if (typeof image.decode !== 'function') return Promise.resolve(null)
  image.src = source
  return image.decode().then(
    () => image,
    () => null,
  )
}

function runBannerQueue(): void {
  while (bannerLoadsRunning < MAX_BANNER_LOADS && bannerQueue.length > 0) {
    const job = bannerQueue.shift()!
    if (job.subscribers.size === 0) {
      bannerJobs.delete(job.key)
      continue
    }
    job.started = true
    bannerLoadsRunning++
    const revision = cardDataRevision.value
    loadBannerSource(job.cardId, job.localeCode)
      .catch(() => '')
      .then(async (source) => ({ source, picture: source ? await decodedAhead(source) : null }))
      .then(({ source, picture }) => {
        if (source && cardDataRevision.value === revision) storeBanner(job.key, source, picture)
        for (const subscriber of [...job.subscribers]) subscriber(source)
        bannerJobs.delete(job.key)
        bannerLoadsRunning--
        runBannerQueue()
      })
  }
}

// The decoded picture of a cached banner, for a row to show as it is: an
// element of the page already loaded and decoded, which a row takes in
// without a load of its own.
// Shown again, the banner counts as recently used, as a cached source does.
export function bannerPicture(cardId: string, localeCode: string): HTMLImageElement | undefined {
  const key = imageKey(cardDataRevision.value, localeCode, BANNER_RESOLUTION, cardId)
  const picture = bannerPictures.get(key)
  if (picture) touch(bannerRecency, key)
  return picture
}

export function loadBannerImage(cardId: string, localeCode: string, signal?: AbortSignal): Promise<string> {
  if (!cardId || signal?.aborted) return Promise.resolve('')
  const key = imageKey(cardDataRevision.value, localeCode, BANNER_RESOLUTION, cardId)
  const cached = bannerCache.get(key)
  if (cached !== undefined) {
    touch(bannerRecency, key)
    return Promise.resolve(cached)
  }
  let job = bannerJobs.get(key)
  if (!job) {
    job = { key, cardId, localeCode, subscribers: new Set(), started: false }
    bannerJobs.set(key, job)
    bannerQueue.push(job)
  }
  const joined = job
  return new Promise<string>((resolve) => {
    const subscriber = (source: string) => {
      signal?.removeEventListener('abort', onAbort)
      resolve(source)
    }
    const onAbort = () => {
      joined.subscribers.delete(subscriber)
      resolve('')
      if (!joined.started && joined.subscribers.size === 0) {
        const at = bannerQueue.indexOf(joined)
        if (at >= 0) bannerQueue.splice(at, 1)
        bannerJobs.delete(joined.key)
      }
    }
    joined.subscribers.add(subscriber)
    signal?.addEventListener('abort', onAbort, { once: true })
    runBannerQueue()
  })
}

export function resetCardImageServiceForTests(): void {
  clearImageCache()
  clearBannerCache()
  inFlight.clear()
  batchKeys.clear()
  bannerJobs.clear()
  bannerQueue.length = 0
  bannerLoadsRunning = 0
}
