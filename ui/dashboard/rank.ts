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
