// A deck's cards as the match history's thumbnail strip shows them, and
// where a thumbnail's pictures come from.
import { cardArtBase } from '../boot/addresses'
import { ENGLISH_LOCALE, type Locale } from '../boot/i18n'
import { getCardImageUrl, stripCardPrefix } from '../services'
import { isCardId } from '../services/cardImages'
import type { MatchDeckCard } from './types'

export interface StripCard {
  card_id: string
  name: string
  cost: number
  rarity: string
  count: number
}

export function stripCardName(card: MatchDeckCard, locale: Locale): string {
  if (locale === ENGLISH_LOCALE && card.name_en) return card.name_en
  return card.name || card.card_id
}

// One entry per card id (entries without one are left out), the counts added
// up, by cost and then by the name in the locale's order.
export function mergeDeckCards(cards: MatchDeckCard[], locale: Locale): StripCard[] {
  const merged = new Map<string, StripCard>()
  for (const card of cards) {
    if (!card.card_id) continue
    const count = card.count ?? 1
    const found = merged.get(card.card_id)
    if (found) {
      found.count += count
      continue
    }
    merged.set(card.card_id, {
      card_id: card.card_id,
      name: stripCardName(card, locale),
      cost: card.cost ?? 0,
      rarity: card.rarity ?? '',
      count,
    })
  }
  const collator = new Intl.Collator(locale)
  return [...merged.values()].sort((a, b) => a.cost - b.cost || collator.compare(a.name, b.name))
}

// The thumbnail's sources, tried in turn after each failed load: the art crop
// and the deck tile of the id without its reprint prefix, the art crop of the
// full id, then the card services' own picture.
export const THUMBNAIL_SOURCE_COUNT = 4

export function thumbnailSource(cardId: string, failures: number, revision: string): string {
  if (!isCardId(cardId)) return ''
  const query = new URLSearchParams({ data_version: revision }).toString()
  const base = stripCardPrefix(cardId)
  switch (failures) {
    case 0:
      return `${cardArtBase()}/v1/256x/${base}.jpg?${query}`
    case 1:
      return `${cardArtBase()}/v1/tiles/${base}.png?${query}`
    case 2:
      return `${cardArtBase()}/v1/256x/${cardId}.jpg?${query}`
    case 3:
      return getCardImageUrl(cardId, '256x')
    default:
      return ''
  }
}

export interface PreviewSpot {
  left: number
  top: number
}

export const STRIP_PREVIEW_WIDTH = 250
const STRIP_PREVIEW_EDGE = 12
const STRIP_PREVIEW_GAP = 8
// A thumbnail at least this far from the window's top has its preview above.
const STRIP_PREVIEW_ROOM_ABOVE = 372
const STRIP_PREVIEW_TOP_MIN = 10
const STRIP_PREVIEW_BOTTOM_ROOM = 360
const STRIP_PREVIEW_HEIGHT = 350

// Centred on the thumbnail, inside the window; above it when there is room.
export function placeStripPreview(
  thumb: { left: number; top: number; width: number; bottom: number },
  windowWidth: number,
  windowHeight: number,
): PreviewSpot {
  const centred = thumb.left + thumb.width / 2 - STRIP_PREVIEW_WIDTH / 2
  const left = Math.max(STRIP_PREVIEW_EDGE, Math.min(windowWidth - STRIP_PREVIEW_WIDTH - STRIP_PREVIEW_EDGE, centred))
  const wanted =
    thumb.top >= STRIP_PREVIEW_ROOM_ABOVE
      ? thumb.top - STRIP_PREVIEW_GAP - STRIP_PREVIEW_HEIGHT
      : thumb.bottom + STRIP_PREVIEW_GAP
  const top = Math.max(STRIP_PREVIEW_TOP_MIN, Math.min(windowHeight - STRIP_PREVIEW_BOTTOM_ROOM, wanted))
  return { left, top }
}
