// CardDataService: the front end's copy of the core's card-data status (the
// revision in force, the object storage's address, the prepared images). The
// other card services key their caches by the revision held here.
import { ref, shallowRef } from 'vue'
import { listen } from '../bridge'
import { getCardDataStatus, syncCardData } from '../bridge/api'
import { logFailure } from '../shared/log'
import type { CardDataStatus, ImageAssetStatus } from '../bridge/types'

// The revision before the core has told one: the card data built into the
// program.
export const BUNDLED_REVISION = 'bundled'

export const cardDataRevision = ref(BUNDLED_REVISION)
export const cardDataStatus = shallowRef<CardDataStatus | null>(null)

// Applies a status only when it names a revision; anything else leaves the
// one in force.
export function applyCardDataStatus(status: CardDataStatus | null | undefined): void {
  if (!status || typeof status.revision !== 'string' || status.revision === '') return
  cardDataStatus.value = status
  cardDataRevision.value = status.revision
}

export function imageAssetStatus(cardId: string, localeCode: string, resolution: string): ImageAssetStatus | undefined {
  const images = cardDataStatus.value?.images
  if (!images) return undefined
  const key = `${localeCode}_${resolution}_${cardId}`
  return Object.hasOwn(images, key) ? images[key] : undefined
}

// What a new revision must empty first; the image and pool services register
// their caches here, so that this module needs none of them.
const clearOnNewRevision: Array<() => void> = []

export function onNewRevision(clear: () => void): void {
  clearOnNewRevision.push(clear)
}

function requestSync(): void {
  syncCardData().catch(logFailure('sync_card_data'))
}

function onVisibilityChange(): void {
  if (document.visibilityState === 'visible') requestSync()
}

let resyncInstalled = false

export async function initCardDataService(): Promise<void> {
  let eventArrived = false
  await listen<CardDataStatus>('card-data-updated', (event) => {
    eventArrived = true
    for (const clear of clearOnNewRevision) clear()
    applyCardDataStatus(event.payload)
  })
  // Without an answer the page starts with no card data and waits for the
  // "card-data-updated" event the sync sends.
  const answered = await getCardDataStatus().catch(() => null)
  // An event that came meanwhile carries a newer status than this answer.
  if (!eventArrived) applyCardDataStatus(answered)
  if (!resyncInstalled) {
    // The core throttles these requests itself.
    window.addEventListener('online', requestSync)
    document.addEventListener('visibilitychange', onVisibilityChange)
    resyncInstalled = true
  }
}

export function resetCardDataServiceForTests(): void {
  cardDataRevision.value = BUNDLED_REVISION
  cardDataStatus.value = null
  window.removeEventListener('online', requestSync)
  document.removeEventListener('visibilitychange', onVisibilityChange)
  resyncInstalled = false
}
