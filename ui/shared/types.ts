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
}

// The two rarities the text table does not name, fixed here.
const RARITY_NAMES: Record<string, { zh: string; en: string }> = {
  COMMON: { zh: '普通', en: 'Common' },
  FREE: { zh: '免费', en: 'Free' },
}

// A rarity's name in the page's language, whatever case the record writes
// it in; a rarity no table names is shown as it is.
export function rarityName(rarity: string | null | undefined, t: (key: string) => string, english: boolean): string {
  const upper = (rarity ?? '').toUpperCase()
  const key = RARITY_TEXT_KEYS[upper]
  if (key) return t(key)
  const fixed = RARITY_NAMES[upper]
  if (fixed) return english ? fixed.en : fixed.zh
  return rarity ?? ''
}

export function rarityClass(rarity: string | null | undefined): string {
  const upper = (rarity ?? '').toUpperCase()
  if (upper === 'LEGENDARY') return 'legendary'
  if (upper === 'EPIC') return 'epic'
  if (upper === 'RARE') return 'rare'
  return 'common'
}
