// Which tier a rank text names, by the first rule that matches, and what the
// badge shows for it.
export type RankTier = 'LEGEND' | 'DIAMOND' | 'PLATINUM' | 'GOLD' | 'SILVER' | 'BRONZE' | 'RATING' | 'CUSTOM'

export interface RankReading {
  tier: RankTier
  // The text key of the tier's name, or none for a rating or a custom text.
  labelKey: string | null
  // What follows the name: " #12", " 5", "5", or the whole text.
  level: string
}

interface TierRule {
  tier: RankTier
  words: string[]
  labelKey: string
  defaultLevel: string
  // Whether a space separates the name from the level.
  spaced: boolean
}

const TIER_RULES: TierRule[] = [
  { tier: 'DIAMOND', words: ['DIAMOND', '钻'], labelKey: 'rank.diamond', defaultLevel: '5', spaced: true },
  { tier: 'PLATINUM', words: ['PLATINUM', '白金'], labelKey: 'rank.platinum', defaultLevel: '5', spaced: false },
  { tier: 'GOLD', words: ['GOLD', '黄金'], labelKey: 'rank.gold', defaultLevel: '5', spaced: false },
  { tier: 'SILVER', words: ['SILVER', '白银'], labelKey: 'rank.silver', defaultLevel: '5', spaced: false },
  { tier: 'BRONZE', words: ['BRONZE', '青铜'], labelKey: 'rank.bronze', defaultLevel: '10', spaced: false },
]

// Each tier's badge colours: its text and the stops of its background. Every
// pair keeps the 4.5:1 contrast small text needs, so the brightest tiers
// (legend, gold) write dark text.
export interface TierColours {
  text: string
  background: string[]
}

const DARK_TEXT = '#1c1917'
const LIGHT_TEXT = '#ffffff'

export const TIER_COLOURS: Record<RankTier, TierColours> = {
  LEGEND: { text: DARK_TEXT, background: ['#f59e0b', '#ea580c'] },
  DIAMOND: { text: LIGHT_TEXT, background: ['#0e7490', '#1d4ed8'] },
  PLATINUM: { text: LIGHT_TEXT, background: ['#0f766e'] },
  GOLD: { text: DARK_TEXT, background: ['#eab308'] },
  SILVER: { text: LIGHT_TEXT, background: ['#64748b'] },
  BRONZE: { text: LIGHT_TEXT, background: ['#92400e'] },
  RATING: { text: LIGHT_TEXT, background: ['#7c3aed'] },
  CUSTOM: { text: LIGHT_TEXT, background: ['#334155'] },
}

export function tierStyle(tier: RankTier): { color: string; background: string } {
  const { text, background } = TIER_COLOURS[tier]
  return {
    color: text,
    background: background.length > 1 ? `linear-gradient(90deg, ${background.join(', ')})` : background[0],
  }
}

// A rating is a number of at least three digits.
const RATING = /^\d{3,}$/

export function readRank(rank: string | null | undefined): RankReading | null {
  const text = (rank ?? '').trim()
  if (text === '') return null
  const upper = text.toUpperCase()
  const digits = text.replace(/\D/g, '')
  if (upper.includes('LEGEND') || text.includes('传说'))
    return { tier: 'LEGEND', labelKey: 'rank.legend', level: digits ? ` #${digits}` : '' }
  for (const rule of TIER_RULES) {
    if (!rule.words.some((word) => upper.includes(word))) continue
    const level = digits || rule.defaultLevel
    return { tier: rule.tier, labelKey: rule.labelKey, level: rule.spaced ? ` ${level}` : level }
  }
  if (RATING.test(text)) return { tier: 'RATING', labelKey: null, level: text }
  return { tier: 'CUSTOM', labelKey: null, level: text }
}
