// Texts of one pack's advice in the page's language.
import type { PackAdvice } from './types'

const english = (locale: string) => locale.startsWith('en')

export function packName(pack: PackAdvice, locale: string): string {
  return english(locale) && pack.pack_name_en ? pack.pack_name_en : pack.pack_name
}

export function packReason(pack: PackAdvice, locale: string): string {
  return (english(locale) && pack.recommendation_reason_en ? pack.recommendation_reason_en : pack.recommendation_reason) ?? ''
}

export function packBadges(pack: PackAdvice, locale: string): string[] {
  return (english(locale) ? (pack.badges_en ?? pack.badges) : pack.badges) ?? []
}

export const RARITY_GROUPS = ['commons', 'rares', 'epics', 'legendaries'] as const

export function poolTextKey(packId: string): string {
  if (packId === 'STANDARD') return 'advisor.standardPool'
  if (packId === 'WILD') return 'advisor.wildPool'
  return 'advisor.expansionPool'
}
