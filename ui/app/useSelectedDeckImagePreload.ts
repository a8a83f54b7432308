// Warms the card images of the deck picked in the game's deck picker, at both
// resolutions, whenever the deck, the locale or the card data changes.
import { watch, type Ref } from 'vue'
import type { SelectedDeckState } from '../bridge/types'
import { imageLocaleCode } from '../boot/i18n'
import { cardDataRevision, preloadCardImages } from '../services'
import { logFailure } from '../shared/log'

export function useSelectedDeckImagePreload(selected: Ref<SelectedDeckState>): void {
  const ids = () => (selected.value.deck?.cards ?? []).map((card) => card.card_id)
  watch(
    [() => ids().join(','), imageLocaleCode, cardDataRevision],
    () => {
      const list = ids()
      preloadCardImages(list, ['256x', '512x'], imageLocaleCode.value, list.length).catch(
        logFailure('preloading the selected deck\'s images'),
      )
    },
    { immediate: true },
  )
}
