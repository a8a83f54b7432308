// The records the card views read beyond the bridge's own types.
import type { TrackedCard } from '../bridge/types'

// One entry of the player's hand in the tracker snapshot.
export interface HandCard {
  entity_id: number
  card_id: string
  name?: string
  name_en?: string | null
  cost?: number
  zone_pos: number
  rarity?: string
  stored_cards?: TrackedCard[] | null
  [key: string]: unknown
}

// The detail of the window event "deck-card-synthetic-hover".
export interface SyntheticHover {
  tileUid: string
  rect: { left: number; top: number; right: number; bottom: number; width?: number; height?: number }
  inPool?: boolean
}

const RARITY_TEXT_KEYS: Record<string, string> = {
  LEGENDARY: 'common.legendary',
  EPIC: 'common.epic',
  RARE: 'common.rare',
  COMMON: 'common.rarityCommon',
  FREE: 'common.rarityFree',
}

// The text key of a rarity's name, whatever case the record writes it in;
// none for a rarity the tables do not name (shown as it is).
export function rarityTextKey(rarity: string | null | undefined): string | null {
  return RARITY_TEXT_KEYS[(rarity ?? '').toUpperCase()] ?? null
}

export function rarityClass(rarity: string | null | undefined): string {
  const upper = (rarity ?? '').toUpperCase()
  if (upper === 'LEGENDARY') return 'legendary'
  if (upper === 'EPIC') return 'epic'
  if (upper === 'RARE') return 'rare'
  return 'common'
}
