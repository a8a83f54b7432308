// The core's records as the front end reads them. Fields the front end never
// reads are left out; records it passes back unchanged (cards, decks, plans,
// summon contexts) keep whatever else the core sent.

// One prepared card image of the current card data, keyed by locale code,
// resolution and card id joined by "_".
export interface ImageAssetStatus {
  status: 'ready' | 'pending' | string
  path: string
  sha256?: string
}

export interface CardDataStatus {
  revision: string
  build?: string | number | null
  base_url: string
  images: Record<string, ImageAssetStatus>
}

export interface CardPoolItem {
  card_id: string
  name: string
  name_en?: string | null
  cost?: number | null
  rarity?: string | null
  card_class?: string | null
}

export interface CardPoolResponse {
  card_id: string
  title: string
  title_en?: string | null
  pool_type: string
  description?: string | null
  description_en?: string | null
  cards: CardPoolItem[]
  context_dependent: boolean
}

// The summon context of one side of the tracker snapshot, sent back as is.
export type SummonPoolContext = Record<string, unknown>

export interface GameWindowStatus {
  is_running: boolean
  is_minimized: boolean
  x: number
  y: number
  width: number
  height: number
  title: string
}

export const IDLE_GAME_STATUS: Readonly<GameWindowStatus> = Object.freeze({
  is_running: false,
  is_minimized: false,
  x: 0,
  y: 0,
  width: 0,
  height: 0,
  title: '',
})

export interface TrackedCard {
  card_id: string
  name: string
  name_en?: string | null
  cost: number
  rarity: string
  count: number
  initial_count: number
}

export interface SelectedDeck {
  id: number | string
  name: string
  hero_class: string
  format: string
  cards: TrackedCard[]
}

export interface SelectedDeckState {
  in_deck_selection: boolean
  game_focused: boolean
  deck: SelectedDeck | null
}

// What the main window reads of the tracker snapshot: whether a match runs
// and its generation. The HUD reads the rest (hud/snapshot.ts).
export interface TrackerSnapshot {
  in_match: boolean
  match_generation?: number
}

export interface Card {
  id: string
  name: string
  name_en?: string | null
  cost: number
  rarity: string
  normal_count: number
  golden_count: number
  [key: string]: unknown
}

export interface Deck {
  card_ids: string[]
  [key: string]: unknown
}

export interface CachedCollection {
  cards: Card[]
  decks: Deck[]
  updated_at?: number | null
}

export interface LoadCollectionResult {
  cards: Card[]
  decks: Deck[]
  error: string | null
}

export interface DisenchantTarget {
  card_id: string
  card_name: string
  card_name_en?: string | null
  rarity: string
  disenchant_normal: number
  disenchant_golden: number
  estimated_dust: number
  reason: string
  is_gift_card?: boolean
  is_in_current_standard?: boolean | null
}

export interface DisenchantPlan {
  targets: DisenchantTarget[]
  total_normal_count: number
  total_golden_count: number
  total_dust: number
  refund_deadline?: number | null
  refund_warning?: string | null
  // Set by the strategies when the page named the plan it holds.
  plan_digest?: string
}

// A strategy's answer to a page that named the digest of the plan it holds:
// the new plan, or word that it is that plan still.
export type EvaluatedPlan = DisenchantPlan | { unchanged: true; plan_digest: string }

export interface AutomationProgress {
  is_active: boolean
  current_step: number
  total_steps: number
  current_card_name: string
  current_card_name_en?: string | null
  gained_dust: number
  is_paused: boolean
  log_message: string
  mode?: string
  is_waiting_user_confirm?: boolean
}

export interface UpdateCheckResult {
  has_update: boolean
  current_version: string
  latest_version: string
  download_url: string | null
  notes: string | null
  pub_date: string | null
}

export interface DownloadProgress {
  downloaded_bytes: number
  total_bytes: number
  percent: number
}

// The two disenchant strategies' settings, under the keys the core reads.
export interface SafeStrategyConfig {
  preference: string
  keep_wild_cards: boolean
}

export interface AggressiveStrategyConfig {
  keep_deck_cards: boolean
  rarities: string[]
  wild_only: boolean
}

// A rectangle in page pixels: a part of a page that takes the mouse, or the
// row a preview opens from.
export interface PageRect {
  x: number
  y: number
  width: number
  height: number
}

// What the desktop preview window shows, as the page that opened it sent it.
export interface DesktopPreviewContent {
  target: DisenchantTarget
  cost?: number | null
  locale: string
  pool: CardPoolResponse | null
  format: string
}

// The window's size the core chose for the preview, and the pool pane's.
export interface DesktopPreviewLayout {
  width: number
  height: number
  poolWidth: number
  maxHeight: number
}

export interface DesktopPreviewPayload {
  token: number
  content: DesktopPreviewContent
  layout: DesktopPreviewLayout
}

export interface HearthstoneEnvStatus {
  log_config_ready: boolean
  log_config_path: string
  game_installed: boolean
  game_path: string | null
}

export interface MatchStats {
  total_games: number
  won_count: number
  lost_count: number
  // Percent, with one decimal.
  win_rate: number
}
