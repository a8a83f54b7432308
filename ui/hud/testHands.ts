// Hands for the HUD's tests: a stored-minion card (CAP_805t, holding one
// Chillwind Yeti) among plain cards at the given positions.
import type { HandCard } from '../shared/types'

const ectoplasm = (entity: number, position: number): HandCard => ({
  entity_id: entity,
  card_id: 'CAP_805t',
  name: '灵质',
  cost: 3,
  zone_pos: position,
  rarity: 'COMMON',
  stored_cards: [{ card_id: 'CS2_182', name: '冰风雪人', cost: 4, rarity: 'COMMON', count: 1, initial_count: 1 }],
})
const filler = (entity: number, position: number): HandCard => ({ entity_id: entity, card_id: 'CS2_029', name: '火球术', cost: 4, zone_pos: position })

export function handOf(size: number, ectoplasmAt: number): HandCard[] {
  return Array.from({ length: size }, (_, i) => (i + 1 === ectoplasmAt ? ectoplasm(500, i + 1) : filler(100 + i, i + 1)))
}
