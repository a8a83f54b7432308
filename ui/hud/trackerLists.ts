// What the two tracker panels compute from the snapshot: draw chances, the
// unidentified rest of the deck, hand rows, recent class results and the
// opponent's hand slots. Pure functions, so the panels stay thin.
import type { TrackedCard } from '../bridge/types'
import { STORED_MINIONS_CARD } from '../shared/placeTilePreview'
import type { HandCard } from '../shared/types'
import type { DeckProgress, OpponentHandCard } from './snapshot'

export const HAND_LIMIT = 10
export const HAND_NEAR_FULL = 9
const PERCENT = 100

export function listedDeckCards(deck: DeckProgress): TrackedCard[] {
  return (deck.cards ?? []).filter((card) => card.count > 0)
}

// Cards the core counts in the deck but cannot name yet.
export function unidentifiedCount(deck: DeckProgress): number {
  const listed = listedDeckCards(deck).reduce((sum, card) => sum + card.count, 0)
  return Math.max(0, deck.remaining_count - listed)
}

// "50%" for a whole percentage, "33.3%" otherwise; null when nothing is left.
export function drawChance(count: number, remaining: number): string | null {
  if (remaining <= 0 || count <= 0) return null
  const percent = (count / remaining) * PERCENT
  return Number.isInteger(percent) ? `${percent}%` : `${percent.toFixed(1)}%`
}

export type HandRow = TrackedCard & { hand_card?: HandCard; row_key: string }

export function handRows(hand: HandCard[], localeCompare: (a: string, b: string) => number): HandRow[] {
  const groups = new Map<string, HandRow>()
  for (const entry of hand) {
    const ownRow = !entry.card_id || entry.card_id === STORED_MINIONS_CARD
    const key = ownRow ? `eid_${entry.entity_id}` : entry.card_id
    const cost = entry.cost ?? 0
    const row = groups.get(key)
    if (row) {
      row.count += 1
      row.cost = Math.min(row.cost, cost)
      continue
    }
    groups.set(key, {
      row_key: key,
      card_id: entry.card_id,
      name: entry.name ?? '',
      name_en: entry.name_en ?? null,
      cost,
      rarity: entry.rarity || 'COMMON',
      count: 1,
      initial_count: 1,
      ...(entry.card_id === STORED_MINIONS_CARD ? { hand_card: entry } : {}),
    })
  }
  return [...groups.values()].sort((a, b) => a.cost - b.cost || localeCompare(a.name, b.name))
}

export type Severity = 'full' | 'near' | 'normal'

export function handSeverity(size: number): Severity {
  if (size >= HAND_LIMIT) return 'full'
  if (size === HAND_NEAR_FULL) return 'near'
  return 'normal'
}

export interface RecentMatch {
  result?: string | null
  player_class?: string | null
  opponent_class?: string | null
}

export interface ClassResults {
  deckWins: number
  deckLosses: number
  deckWinRate: string
  vsWins: number
  vsLosses: number
  vsWinRate: string
}

function rate(wins: number, losses: number): string {
  const games = wins + losses
  return games > 0 ? `${((wins / games) * PERCENT).toFixed(1)}%` : ''
}

export function classResults(matches: RecentMatch[], heroClass: string, opponentClass: string): ClassResults | null {
  let deckWins = 0
  let deckLosses = 0
  let vsWins = 0
  let vsLosses = 0
  for (const match of matches) {
    const won = match.result === 'WON'
    const lost = match.result === 'LOST' || match.result === 'CONCEDED'
    if (!won && !lost) continue
    if (!heroClass || match.player_class !== heroClass) continue
    const versus = !!opponentClass && match.opponent_class === opponentClass
    if (won) {
      deckWins++
      if (versus) vsWins++
    } else {
      deckLosses++
      if (versus) vsLosses++
    }
  }
  if (deckWins + deckLosses === 0) return null
  return { deckWins, deckLosses, deckWinRate: rate(deckWins, deckLosses), vsWins, vsLosses, vsWinRate: rate(vsWins, vsLosses) }
}

// A class the text table can name: not empty and not "UNKNOWN".
export function knownClass(heroClass: string | null | undefined): boolean {
  return !!heroClass && heroClass !== 'UNKNOWN'
}

// The opponent panel's title: the opponent's name (or the panel's own name
// while the log has none) and, once known, the hero's class.
export function opponentTitle(
  heroName: string | null | undefined,
  heroClass: string | null | undefined,
  text: (key: string) => string,
): { name: string; className: string } {
  const className = knownClass(heroClass) ? text(`classes.${heroClass}`) : ''
  const named = heroName && heroName !== 'Opponent' && heroName !== 'UNKNOWN'
  return { name: named ? heroName : text('tracker_opp_tracker'), className }
}

export const TITLE_SEPARATOR = ' · '

export type SlotKind = 'coin' | 'created' | 'mulligan' | 'drawn'
export type SlotGlyph = { icon: 'coin' | 'sparkles' } | { text: string }

export interface OpponentSlot {
  entity: OpponentHandCard
  index: number
  kind: SlotKind
  glyph: SlotGlyph
  caption: string
  name: string
  label: string
}

// The texts of the opponent's hand slots and their tooltip are fixed in the
// view, one pair per locale.
export const SLOT_TEXTS = {
  zh: { mulliganGlyph: '起', coin: '币', created: '衍生', mulligan: '起手', turn: (n: number) => `第${n}回` },
  en: { mulliganGlyph: 'M', coin: 'Coin', created: 'Created', mulligan: 'Mull', turn: (n: number) => `T${n}` },
}

// A creator given only as a card id (letters or digits, an underscore, then
// more) says nothing to a player and is not shown.
const RAW_CARD_ID = /^[A-Z0-9]+_[A-Za-z0-9_]+$/

export function creatorShown(createdBy: string | null | undefined): boolean {
  return !!createdBy && !RAW_CARD_ID.test(createdBy)
}

export function opponentSlot(
  entity: OpponentHandCard,
  index: number,
  english: boolean,
  text: (key: string) => string,
): OpponentSlot {
  const texts = english ? SLOT_TEXTS.en : SLOT_TEXTS.zh
  const name = (english ? entity.name_en || entity.name : entity.name) ?? ''
  const turn = entity.turn_drawn ?? index + 1
  let kind: SlotKind = 'drawn'
  if (entity.is_coin) kind = 'coin'
  else if (entity.created_by) kind = 'created'
  else if (entity.turn_drawn === 0) kind = 'mulligan'
  let glyph: SlotGlyph
  if (entity.is_coin) glyph = { icon: 'coin' }
  else if (entity.created_by && !name) glyph = { icon: 'sparkles' }
  else if (entity.turn_drawn === 0) glyph = { text: texts.mulliganGlyph }
  else glyph = { text: `T${turn}` }
  let caption: string
  if (entity.is_coin) caption = texts.coin
  else if (name) caption = name
  else if (entity.created_by) caption = texts.created
  else if (entity.turn_drawn === 0) caption = texts.mulligan
  else caption = texts.turn(turn)
  const label = entity.is_coin ? text('tracker_coin') : name || `${text('tracker_opp_hand_cards')} ${index + 1}`
  return { entity, index, kind, glyph, caption, name, label }
}

// The sorted ids of the cards still in the deck, the list the pool look-ups
// of the player's tiles take.
export function deckCardIds(deck: DeckProgress): string[] {
  return listedDeckCards(deck)
    .map((card) => card.card_id)
    .sort()
}
