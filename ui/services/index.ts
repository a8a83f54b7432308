// The three card services of a page (each window has its own). A new
// card-data revision empties the image cache, the banner cache and the pool
// cache, in that order, before it takes effect.
import { onNewRevision, resetCardDataServiceForTests } from './cardData'
import { clearBannerCache, clearImageCache, resetCardImageServiceForTests } from './cardImages'
import { clearCardPoolCache, resetCardPoolServiceForTests } from './cardPools'

onNewRevision(clearImageCache)
onNewRevision(clearBannerCache)
onNewRevision(clearCardPoolCache)

export {
  BUNDLED_REVISION,
  applyCardDataStatus,
  cardDataRevision,
  cardDataStatus,
  imageAssetStatus,
  initCardDataService,
} from './cardData'
export {
  bannerPicture,
  batchKeys,
  clearBannerCache,
  clearImageCache,
  getCardImageUrl,
  imageCache,
  isImagePending,
  loadBannerImage,
  loadCardImage,
  preloadCardImages,
  renderUrl,
  stripCardPrefix,
  type Resolution,
} from './cardImages'
export { clearCardPoolCache, getCardPool, hasCardPool } from './cardPools'

export function resetCardServicesForTests(): void {
  resetCardDataServiceForTests()
  resetCardImageServiceForTests()
  resetCardPoolServiceForTests()
}
