// The core's records that the dashboard's views read: the match history, the
// refund radar and the pack advice. Fields the views never read are left out.

export interface MatchDeckCard {
  card_id: string
  name?: string | null
  name_en?: string | null
  cost?: number | null
  rarity?: string | null
  count?: number | null
}

export interface MatchRecord {
  id: string
  format?: string | null
  player_class?: string | null
  opponent_class?: string | null
  result?: string | null
  turns?: number | null
  created_at?: number | null
  mulligan_cards?: Array<{ card_id: string; is_kept?: boolean }> | null
  player_rank?: string | null
  opponent_rank?: string | null
  deck_cards?: MatchDeckCard[] | null
}

export interface NerfRadarItem {
  card_id: string
  card_name: string
  card_name_en?: string | null
  rarity: string
  cost: number
  patch: string
  refund_end_timestamp: number
  is_in_current_standard?: boolean | null
  reason?: string | null
  reason_en?: string | null
  normal_count: number
  golden_count: number
  max_disenchant_normal: number
  max_disenchant_golden: number
  max_refund_dust: number
  max_bonus_dust: number
  surplus_disenchant_normal: number
  surplus_disenchant_golden: number
  surplus_refund_dust: number
  surplus_bonus_dust: number
}

export interface RefundPatch {
  patch: string
  announced_at?: string | null
  refund_end?: string | null
  refund_end_timestamp: number
  notice?: string | null
  notice_en?: string | null
}

export interface AnnouncedCard {
  id: string
  name: string
  name_en?: string | null
  rarity?: string | null
  reason?: string | null
  reason_en?: string | null
}

export interface NerfAnnouncement {
  source_url: string
  status: string
  patch: string
  announced_at?: string | null
  cards: AnnouncedCard[]
}

export interface NerfRadarReply {
  collection_available: boolean
  collection_updated_at?: number | null
  items: NerfRadarItem[]
  patches: RefundPatch[]
  announcements: NerfAnnouncement[]
  earliest_end_timestamp?: number | null
  seconds_remaining?: number | null
  last_synced_at?: string | null
}

export interface RefundLocateResult {
  success: boolean
  clipboard_copied: boolean
  game_focused: boolean
  keyword: string
  message: string
}

export interface PackRarityStats {
  total: number
  owned: number
  missing: number
  completion_rate: number
}

export interface MissingPreviewCard {
  id: string
  name: string
  name_en?: string | null
  rarity?: string | null
  cost?: number | null
  card_class?: string | null
  missing_copies: number
}

export interface PackAdvice {
  pack_id: string
  pack_name: string
  pack_name_en?: string | null
  purchase_recommended: boolean
  score: number
  expected_new_cards: number
  expected_dust_value: number
  recommendation_reason?: string | null
  recommendation_reason_en?: string | null
  badges?: string[] | null
  badges_en?: string[] | null
  commons: PackRarityStats
  rares: PackRarityStats
  epics: PackRarityStats
  legendaries: PackRarityStats
  missing_preview_cards?: MissingPreviewCard[] | null
}

export interface PackAdvisorReply {
  collection_available: boolean
  collection_updated_at?: number | null
  best_standard_pack?: PackAdvice | null
  standard_packs: PackAdvice[]
  wild_packs: PackAdvice[]
}
