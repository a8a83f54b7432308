// How the overview writes its figures: a rank as a badge of its tier (in
// colours that stay readable), a match's age, and the collection's totals.
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import type { Card } from '../bridge/types'
import { setLocale } from '../boot/i18n'
import RankBadge from './RankBadge.vue'
import { ageText, collectionFigures } from './matches'
import { TIER_COLOURS } from './rank'

const NOW = 1_765_000_000
const mounted: VueWrapper[] = []

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  setLocale('zh-CN')
})

describe('rank badges', () => {
  it.each([
    ['Legend 12', 'zh-CN', '传说 #12', 'legend'],
    ['传说', 'zh-CN', '传说', 'legend'],
    ['Legend 12', 'en-US', 'Legend #12', 'legend'],
    ['钻石', 'zh-CN', '钻石 5', 'diamond'],
    ['Platinum 3', 'en-US', 'Platinum3', 'platinum'],
    ['青铜', 'zh-CN', '青铜10', 'bronze'],
    ['2500', 'zh-CN', '2500 分', 'rating'],
    ['99', 'zh-CN', '99', 'custom'],
    ['Arena 7-2', 'en-US', 'Arena 7-2', 'custom'],
  ])('%s in %s reads %s', (rank, locale, text, tier) => {
    setLocale(locale)
    const badge = mount(RankBadge, { props: { rank, size: 'xs' } })
    mounted.push(badge)
    expect(badge.get('[data-testid="rank-badge"]').text()).toBe(text)
    expect(badge.get('[data-testid="rank-badge"]').classes()).toContain(`tier-${tier}`)
  })

  it('writes every tier\'s text at 4.5:1 or more against each colour of its background', () => {
    const channel = (hex: string, at: number) => {
      const value = parseInt(hex.slice(at, at + 2), 16) / 255
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4
    }
    const luminance = (hex: string) => 0.2126 * channel(hex, 1) + 0.7152 * channel(hex, 3) + 0.0722 * channel(hex, 5)
    const contrast = (a: string, b: string) => {
      const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x)
      return (light + 0.05) / (dark + 0.05)
    }
    // The Gold badge was white on #ca8a04: 2.94:1.
    expect(contrast('#ffffff', '#ca8a04')).toBeCloseTo(2.94, 2)
    const weak = Object.entries(TIER_COLOURS).flatMap(([tier, { text, background }]) =>
      background.filter((stop) => contrast(text, stop) < 4.5).map((stop) => `${tier}: ${text} on ${stop}`),
    )
    expect(weak).toEqual([])
    setLocale('en-US')
    const gold = mount(RankBadge, { props: { rank: 'Gold 4', size: 'xs' } })
    mounted.push(gold)
    expect(gold.get('[data-testid="rank-badge"]').attributes('style')).toContain(`color: ${TIER_COLOURS.GOLD.text}`)
  })

  it('draws nothing for an empty or blank rank', () => {
    for (const rank of [null, '', '   ']) {
      const badge = mount(RankBadge, { props: { rank } })
      mounted.push(badge)
      expect(badge.find('[data-testid="rank-badge"]').exists()).toBe(false)
    }
  })
})

describe('figures', () => {
  it.each([
    [undefined, 'dashboard.timeJustNow', undefined],
    [NOW - 59, 'dashboard.timeJustNow', undefined],
    [NOW - 60, 'dashboard.timeMinutesAgo', { m: 1 }],
    [NOW - 3599, 'dashboard.timeMinutesAgo', { m: 59 }],
    [NOW - 7200, 'dashboard.timeHoursAgo', { h: 2 }],
    [NOW - 3 * 86400 - 5, 'dashboard.timeDaysAgo', { d: 3 }],
  ])('a match created at %s reads %s', (createdAt, key, params) => {
    expect(ageText(createdAt, NOW)).toEqual(params ? { key, params } : { key })
  })

  it('values golden copies at four times their rarity and counts legendary kinds', () => {
    const card = (rarity: string, normal: number, golden: number): Card => ({
      id: rarity,
      name: rarity,
      cost: 1,
      rarity,
      normal_count: normal,
      golden_count: golden,
    })
    expect(collectionFigures([card('Epic', 0, 1), card('Legendary', 1, 0), card('Common', 2, -1)])).toEqual({
      cardKinds: 3,
      goldenCopies: 1,
      legendaryKinds: 1,
      totalDustValue: 400 + 400 + 10 - 20,
    })
  })
})
