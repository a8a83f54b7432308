// Keep rates of the offered mulligan cards from the maker's API server. The
// server knows a card under its own id or its "CORE_" reprint, so both are
// asked for and every answer is filed under both.
import { apiBase } from '../boot/addresses'

export interface MulliganStat {
  card_id: string
  card_name?: string
  total_offered: number
  total_kept: number
  keep_rate: number | null
  keep_win_rate: number
  replace_win_rate: number
  recommendation: string | null
  times_played: number | null
  is_real_data: boolean
  is_fallback: boolean
}

export type MulliganStats = Record<string, MulliganStat>

export const MULLIGAN_STATS_PATH = '/api/v1/mulligan/stats'
export const MULLIGAN_TIMEOUT_MS = 6000
const CORE_PREFIX = 'CORE_'
const KEEP_THRESHOLD = 0.5
const NEUTRAL_WIN_RATE = 0.5

export function twinId(cardId: string): string {
  return cardId.startsWith(CORE_PREFIX) ? cardId.slice(CORE_PREFIX.length) : CORE_PREFIX + cardId
}

export function mulliganIdSet(cardIds: string[]): string[] {
  const ids: string[] = []
  for (const id of cardIds) {
    if (!id) continue
    for (const each of [id, twinId(id)]) if (!ids.includes(each)) ids.push(each)
  }
  return ids
}

function knownClass(value: string | null | undefined): value is string {
  return !!value && value !== 'UNKNOWN'
}

const integer = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : fallback)
const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

function readStat(key: string, raw: Record<string, unknown>): MulliganStat {
  const keepRate = typeof raw.keep_rate === 'number' ? raw.keep_rate : null
  let recommendation: string | null = null
  if (typeof raw.recommendation === 'string') recommendation = raw.recommendation
  else if (keepRate !== null) recommendation = keepRate >= KEEP_THRESHOLD ? 'KEEP' : 'REPLACE'
  return {
    card_id: typeof raw.card_id === 'string' ? raw.card_id : key,
    ...(typeof raw.card_name === 'string' ? { card_name: raw.card_name } : {}),
    total_offered: integer(raw.total_offered, 0),
    total_kept: integer(raw.total_kept, 0),
    keep_rate: keepRate,
    keep_win_rate: numberOr(raw.keep_win_rate, NEUTRAL_WIN_RATE),
    replace_win_rate: numberOr(raw.replace_win_rate, NEUTRAL_WIN_RATE),
    recommendation,
    times_played: typeof raw.times_played === 'number' ? Math.trunc(raw.times_played) : null,
    is_real_data: true,
    is_fallback: false,
  }
}

function fileUnderTwins(stats: MulliganStats, key: string, stat: MulliganStat): void {
  const bare = key.startsWith(CORE_PREFIX) ? key.slice(CORE_PREFIX.length) : key
  stats[key] = stat
  stats[bare] = stat
  stats[CORE_PREFIX + bare] = stat
}

export async function fetchMulliganStats(
  playerClass: string | null | undefined,
  opponentClass: string | null | undefined,
  cardIds: string[],
): Promise<MulliganStats> {
  const stats: MulliganStats = {}
  const ids = mulliganIdSet(cardIds)
  if (ids.length === 0) return stats
  const query = new URLSearchParams()
  if (knownClass(playerClass)) query.set('player_class', playerClass)
  if (knownClass(opponentClass)) query.set('opponent_class', opponentClass)
  query.set('card_ids', ids.join(','))
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), MULLIGAN_TIMEOUT_MS)
  try {
    // The query is written by hand so that the commas between the ids stay
    // as the server reads them.
    const url = `${apiBase()}${MULLIGAN_STATS_PATH}?${query.toString().replace(/%2C/g, ',')}`
    const response = await fetch(url, { method: 'GET', signal: controller.signal })
    clearTimeout(timer)
    if (!response.ok) return stats
    const body = (await response.json()) as { stats?: unknown } | null
    const listed = body?.stats
    if (listed && typeof listed === 'object' && !Array.isArray(listed)) {
      for (const [key, value] of Object.entries(listed as Record<string, unknown>)) {
        if (!value || typeof value !== 'object') continue
        fileUnderTwins(stats, key, readStat(key, value as Record<string, unknown>))
      }
    }
  } catch (error) {
    console.log('[Telemetry] Failed to fetch mulligan stats from server:', error)
  } finally {
    clearTimeout(timer)
  }
  return stats
}

// A statistic good enough to draw a badge from.
export function usableStat(stats: MulliganStats, cardId: string | null | undefined): MulliganStat | null {
  if (!cardId) return null
  const stat = stats[cardId]
  if (!stat || !(stat.total_offered > 0)) return null
  const rate = stat.keep_rate
  if (typeof rate !== 'number' || !Number.isFinite(rate) || rate < 0 || rate > 1) return null
  return stat
}
