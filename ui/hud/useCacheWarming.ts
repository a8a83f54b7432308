// Fetches the images and card pools of a panel's cards ahead of a hover, so
// that a preview opens at once.
import { watch, type Ref } from 'vue'
import type { SummonPoolContext } from '../bridge/types'
import { useI18n } from '../boot/i18n'
import { getCardPool, preloadCardImages } from '../services'
import { logFailure } from '../shared/log'

export const WARM_IMAGE_LIMIT = 15

export function useCacheWarming(
  ids: Ref<string[]>,
  format: Ref<string>,
  deckCards: Ref<string[] | null>,
  context: Ref<SummonPoolContext | null | undefined>,
) {
  const { imageLocaleCode } = useI18n()
  watch(
    [ids, imageLocaleCode, format, deckCards, context],
    () => {
      const distinct = [...new Set(ids.value.filter((id) => !!id))]
      if (distinct.length === 0) return
      preloadCardImages(distinct, ['256x'], imageLocaleCode.value, WARM_IMAGE_LIMIT).catch(logFailure('warming card images'))
      for (const id of distinct)
        getCardPool(id, format.value, deckCards.value, context.value ?? null).catch(logFailure('warming card pools'))
    },
    { immediate: true },
  )
}
