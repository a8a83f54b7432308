// The tracker snapshot as the HUD reads it, and the state the HUD shows until
// the core's first snapshot arrives.
import type { SummonPoolContext, TrackedCard } from '../bridge/types'
import type { HandCard } from '../shared/types'

export interface HeroRecord {
  entity_id: number
  card_id: string
  name: string
  health: number
  max_health: number
  armor: number
  atk: number
  weapon_atk: number
  weapon_durability: number
  attacks_remaining: number
  weapon_name: string
  frozen: boolean
  exhausted: boolean
  can_attack: boolean
}

export interface BoardDamage {
  available_face_damage: number
  minion_total_attack: number
  hero_attack: number
  total_board_attack: number
  rush_only_damage: number
  is_lethal: boolean
  lethal_diff: number
  opponent_has_taunt: boolean
  opponent_taunt_hp: number
  lethal_blocked_by_taunt: boolean
}

export interface DeckProgress {
  cards: TrackedCard[]
  remaining_count: number
  total_count: number
}

export interface OpponentHandCard {
  entity_id: number
  card_id: string | null
  name: string | null
  name_en?: string | null
  cost: number | null
  turn_drawn?: number | null
  is_coin: boolean
  created_by: string | null
}

export interface MulliganOfferedCard {
  entity_id: number
  card_id: string
  card_name?: string | null
  card_name_en?: string | null
  is_kept?: boolean
}

export interface MulliganState {
  is_mulligan_active: boolean
  is_mulligan_done: boolean
  offered_cards: MulliganOfferedCard[]
}

export interface HudSnapshot {
  in_match: boolean
  match_generation?: number
  game_type: string
  turn: number
  is_player_turn: boolean
  player_name: string
  opponent_name: string
  player_class: string
  opponent_class: string
  player_hero: HeroRecord
  opponent_hero: HeroRecord
  player_board: unknown[]
  opponent_board: unknown[]
  player_board_damage: BoardDamage | null
  opponent_potential_damage: BoardDamage | null
  player_deck: DeckProgress
  opponent_played_cards: TrackedCard[] | null
  opponent_hand: OpponentHandCard[]
  player_hand: HandCard[] | null
  player_other: TrackedCard[] | null
  player_summon_context?: SummonPoolContext | null
  opponent_summon_context?: SummonPoolContext | null
  deck_name: string | null
  opponent_deck_count: number
  mulligan_state: MulliganState
  match_result: string | null
  player_rank?: string | null
  opponent_rank?: string | null
}

function idleHero(name: string): HeroRecord {
  return {
    entity_id: 0,
    card_id: '',
    name,
    health: 30,
    max_health: 30,
    armor: 0,
    atk: 0,
    weapon_atk: 0,
    weapon_durability: 0,
    attacks_remaining: 0,
    weapon_name: '',
    frozen: false,
    exhausted: false,
    can_attack: false,
  }
}

// A board with nothing on it: no damage, no lethal.
export function idleDamage(): BoardDamage {
  return {
    available_face_damage: 0,
    minion_total_attack: 0,
    hero_attack: 0,
    total_board_attack: 0,
    rush_only_damage: 0,
    is_lethal: false,
    lethal_diff: 0,
    opponent_has_taunt: false,
    opponent_taunt_hp: 0,
    lethal_blocked_by_taunt: false,
  }
}

export function idleSnapshot(): HudSnapshot {
  return {
    in_match: false,
    game_type: 'STANDARD',
    turn: 1,
    is_player_turn: true,
    player_name: 'Player',
    opponent_name: 'Opponent',
    player_class: 'UNKNOWN',
    opponent_class: 'UNKNOWN',
    player_hero: idleHero('Hero'),
    opponent_hero: idleHero('Opponent'),
    player_board: [],
    opponent_board: [],
    player_board_damage: idleDamage(),
    opponent_potential_damage: idleDamage(),
    player_deck: { cards: [], remaining_count: 0, total_count: 0 },
    opponent_played_cards: [],
    opponent_hand: [],
    player_hand: [],
    player_other: [],
    deck_name: null,
    opponent_deck_count: 30,
    mulligan_state: { is_mulligan_active: false, is_mulligan_done: false, offered_cards: [] },
    match_result: null,
  }
}

// The offered cards while a mulligan runs; empty otherwise.
export function activeMulliganCards(snapshot: HudSnapshot): MulliganOfferedCard[] {
  const mulligan = snapshot.mulligan_state
  if (!snapshot.in_match || !mulligan?.is_mulligan_active || mulligan.is_mulligan_done) return []
  return mulligan.offered_cards ?? []
}

// A mulligan is running: the game offered cards and the player has not
// confirmed yet. The panels and damage badges stay hidden meanwhile.
export function mulliganActive(snapshot: HudSnapshot): boolean {
  return !!snapshot.mulligan_state?.is_mulligan_active && !snapshot.mulligan_state.is_mulligan_done
}
