// Builders of the trackers' test data, and a reader of what a tracker's
// tiles show, for the HUD panels' tests.
import type { VueWrapper } from '@vue/test-utils'
import type { TrackedCard } from '../bridge/types'
import type { HandCard } from '../shared/types'
import type { OpponentHandCard } from './snapshot'

export function card(id: string, count: number, overrides: Partial<TrackedCard> = {}): TrackedCard {
  return { card_id: id, name: `卡 ${id}`, name_en: `Card ${id}`, cost: 2, rarity: 'COMMON', count, initial_count: 2, ...overrides }
}

export function hand(entity: number, id: string, cost: number, position: number, name = `卡 ${id}`): HandCard {
  return { entity_id: entity, card_id: id, name, name_en: name, cost, zone_pos: position, rarity: 'COMMON', stored_cards: null }
}

export function opponentCard(overrides: Partial<OpponentHandCard>): OpponentHandCard {
  return { entity_id: 60, card_id: null, name: null, name_en: null, cost: null, turn_drawn: 3, is_coin: false, created_by: null, ...overrides }
}

export const tileTexts = (wrapper: VueWrapper, section: string) =>
  wrapper.findAll(`[data-testid="${section}"] [data-testid="deck-card-tile"]`).map((tile) => ({
    name: tile.get('.deck-card-tile__name').text(),
    count: tile.find('[data-testid="tile-count"]').exists() ? tile.get('[data-testid="tile-count"]').text() : '★',
    cost: tile.get('.deck-card-tile__cost').text(),
    chance: tile.find('.deck-card-tile__chance').exists() ? tile.get('.deck-card-tile__chance').text() : null,
  }))
