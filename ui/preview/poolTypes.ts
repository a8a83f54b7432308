// How each kind of related-card pool is marked in a popover header.

export interface PoolMark {
  symbol: string
  colour: string
}

const MARKS: Record<string, PoolMark> = {
  titan: { symbol: '⚡', colour: '#f59e0b' },
  colossal: { symbol: '🐙', colour: '#14b8a6' },
  treasure: { symbol: '💎', colour: '#eab308' },
  module: { symbol: '⚙️', colour: '#06b6d4' },
  tourist: { symbol: '🌴', colour: '#22c55e' },
  token: { symbol: '✨', colour: '#6366f1' },
}

const OTHER: PoolMark = { symbol: '🃏', colour: '#6366f1' }

export function poolMark(poolType: string | null | undefined): PoolMark {
  return MARKS[poolType ?? ''] ?? OTHER
}
