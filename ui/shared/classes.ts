// Hero classes as the views name them: the eleven class names, the Chinese
// aliases players type and the core sometimes sends, the one-character badge
// and the two colours of the drawn emblem.

export const CLASS_NAMES = [
  'DEATHKNIGHT',
  'DEMONHUNTER',
  'DRUID',
  'HUNTER',
  'MAGE',
  'PALADIN',
  'PRIEST',
  'ROGUE',
  'SHAMAN',
  'WARLOCK',
  'WARRIOR',
] as const

export type ClassName = (typeof CLASS_NAMES)[number]

export const UNKNOWN_CLASS = 'UNKNOWN'

const CHINESE_ALIASES: Record<string, ClassName> = {
  死亡骑士: 'DEATHKNIGHT',
  死骑: 'DEATHKNIGHT',
  恶魔猎手: 'DEMONHUNTER',
  瞎子: 'DEMONHUNTER',
  德鲁伊: 'DRUID',
  小德: 'DRUID',
  猎人: 'HUNTER',
  法师: 'MAGE',
  圣骑士: 'PALADIN',
  骑士: 'PALADIN',
  牧师: 'PRIEST',
  潜行者: 'ROGUE',
  盗贼: 'ROGUE',
  萨满祭司: 'SHAMAN',
  萨满: 'SHAMAN',
  术士: 'WARLOCK',
  战士: 'WARRIOR',
}

export const CLASS_BADGES: Record<ClassName, string> = {
  WARRIOR: '战',
  SHAMAN: '萨',
  ROGUE: '贼',
  PALADIN: '骑',
  HUNTER: '猎',
  DRUID: '德',
  WARLOCK: '术',
  MAGE: '法',
  PRIEST: '牧',
  DEMONHUNTER: '瞎',
  DEATHKNIGHT: '死',
}

export const UNKNOWN_BADGE = '?'

// Light and dark stop of each emblem's gradient; the portraits use the same.
export const CLASS_COLOURS: Record<ClassName, [string, string]> = {
  DEATHKNIGHT: ['#7dd3fc', '#1e3a5f'],
  DEMONHUNTER: ['#86efac', '#14532d'],
  DRUID: ['#d9a066', '#5b3a1a'],
  HUNTER: ['#a3e635', '#3f6212'],
  MAGE: ['#93c5fd', '#1e40af'],
  PALADIN: ['#fde68a', '#a16207'],
  PRIEST: ['#f8fafc', '#64748b'],
  ROGUE: ['#a8a29e', '#292524'],
  SHAMAN: ['#60a5fa', '#1e1b4b'],
  WARLOCK: ['#c084fc', '#3b0764'],
  WARRIOR: ['#f87171', '#7f1d1d'],
}

export const UNKNOWN_COLOURS: [string, string] = ['#9ca3af', '#4b5563']

export function isClassName(value: string): value is ClassName {
  return (CLASS_NAMES as readonly string[]).includes(value)
}

export function normaliseClass(value: string | null | undefined): string {
  const trimmed = (value ?? '').trim()
  if (trimmed === '') return UNKNOWN_CLASS
  const alias = CHINESE_ALIASES[trimmed]
  if (alias) return alias
  return trimmed.toUpperCase().replace(/[\s_-]+/g, '')
}

export function classBadge(name: string): string {
  return isClassName(name) ? CLASS_BADGES[name] : UNKNOWN_BADGE
}
