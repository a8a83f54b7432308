// The match history as the dashboard draws it: the core's records become
// rows, and the rows and the collection give the figures of the stat cards.
import type { Card, DisenchantPlan } from '../bridge/types'
import type { TextParams } from '../boot/i18n'
import type { MatchDeckCard, MatchRecord } from './types'

export const RECENT_MATCH_LIMIT = 10
export const UNKNOWN_CLASS = 'UNKNOWN'

export type MatchResult = 'WON' | 'LOST'
export type MatchFormat = 'STANDARD' | 'WILD'

export interface MatchRow {
  id: string
  playerClass: string
  opponentClass: string
  playerRank: string | null
  opponentRank: string | null
  format: MatchFormat
  result: MatchResult
  turns: number
  timeAgo: { key: string; params?: TextParams }
  deckCards: MatchDeckCard[]
}

const SECONDS_PER_MINUTE = 60
const SECONDS_PER_HOUR = 3600
const SECONDS_PER_DAY = 86400

// The age of a match as a text key and its count; the text is made once,
// when the rows are loaded.
export function ageText(createdAt: number | null | undefined, nowSeconds: number): MatchRow['timeAgo'] {
  if (!createdAt) return { key: 'dashboard.timeJustNow' }
  const age = nowSeconds - createdAt
  if (age < SECONDS_PER_MINUTE) return { key: 'dashboard.timeJustNow' }
  if (age < SECONDS_PER_HOUR) return { key: 'dashboard.timeMinutesAgo', params: { m: Math.floor(age / SECONDS_PER_MINUTE) } }
  if (age < SECONDS_PER_DAY) return { key: 'dashboard.timeHoursAgo', params: { h: Math.floor(age / SECONDS_PER_HOUR) } }
  return { key: 'dashboard.timeDaysAgo', params: { d: Math.floor(age / SECONDS_PER_DAY) } }
}

export function isStandardFormat(format: string | null | undefined): boolean {
  return !format || format === 'STANDARD' || format === 'FT_STANDARD'
}

function textOrNull(value: string | null | undefined): string | null {
  return value ? value : null
}

export function toMatchRow(record: MatchRecord, nowSeconds: number): MatchRow {
  const deck = record.deck_cards ?? []
  return {
    id: record.id,
    playerClass: record.player_class || UNKNOWN_CLASS,
    opponentClass: record.opponent_class || UNKNOWN_CLASS,
    playerRank: textOrNull(record.player_rank),
    opponentRank: textOrNull(record.opponent_rank),
    format: isStandardFormat(record.format) ? 'STANDARD' : 'WILD',
    // Ties and concessions count as defeats here.
    result: record.result === 'WON' ? 'WON' : 'LOST',
    turns: record.turns && record.turns > 0 ? record.turns : 1,
    timeAgo: ageText(record.created_at, nowSeconds),
    deckCards:
      deck.length > 0 ? deck : (record.mulligan_cards ?? []).map((card) => ({ card_id: card.card_id, count: 1 })),
  }
}

// When a record was made, for the order of the list: one without a time
// reads as "just now", so it sorts as the newest.
function playedAt(record: MatchRecord): number {
  return record.created_at ? record.created_at : Number.POSITIVE_INFINITY
}

// The rows of an answer, newest first by the time each match was made (the
// store keeps the order records arrived in, and imported games arrive out of
// order); records of the same time keep the answer's order. Matches whose own
// class is not known are neither listed nor counted.
export function rowsFromRecords(records: MatchRecord[], nowSeconds: number): MatchRow[] {
  return records
    .filter((record) => !!record.player_class && record.player_class !== UNKNOWN_CLASS)
    .sort((a, b) => playedAt(b) - playedAt(a))
    .map((record) => toMatchRow(record, nowSeconds))
}

export interface MatchStats {
  wins: number
  losses: number
  games: number
  // One decimal; 0 without games.
  winRate: number
}

export function matchStats(rows: MatchRow[]): MatchStats {
  const wins = rows.filter((row) => row.result === 'WON').length
  const losses = rows.filter((row) => row.result === 'LOST').length
  const games = wins + losses
  const winRate = games === 0 ? 0 : Math.round((wins / games) * 1000) / 10
  return { wins, losses, games, winRate }
}

// The crafting value of one copy by rarity; a golden copy is worth four.
const COPY_VALUE: Record<string, number> = { Legendary: 400, Epic: 100, Rare: 20 }
const COMMON_COPY_VALUE = 5
const GOLDEN_VALUE_FACTOR = 4

export interface CollectionFigures {
  cardKinds: number
  goldenCopies: number
  legendaryKinds: number
  totalDustValue: number
}

export function collectionFigures(cards: Card[]): CollectionFigures {
  let goldenCopies = 0
  let legendaryKinds = 0
  let totalDustValue = 0
  for (const card of cards) {
    const golden = card.golden_count > 0 ? card.golden_count : 0
    goldenCopies += golden
    if (card.rarity === 'Legendary') legendaryKinds++
    const value = COPY_VALUE[card.rarity] ?? COMMON_COPY_VALUE
    totalDustValue += (card.normal_count || 0) * value + (card.golden_count || 0) * value * GOLDEN_VALUE_FACTOR
  }
  return { cardKinds: cards.length, goldenCopies, legendaryKinds, totalDustValue }
}

export interface PlanFigures {
  dust: number
  targets: number
  goldenCopies: number
}

export function planFigures(plan: DisenchantPlan | null | undefined): PlanFigures {
  return {
    dust: plan?.total_dust ?? 0,
    targets: plan?.targets?.length ?? 0,
    goldenCopies: plan?.total_golden_count ?? 0,
  }
}
