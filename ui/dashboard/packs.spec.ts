import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, type Harness } from '../bridge/harness'
import { setLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import PackAdvisorBanner from './PackAdvisorBanner.vue'
import PackAdvisorModal from './PackAdvisorModal.vue'
import type { PackAdvice, PackAdvisorReply } from './types'
import { resetPackAdvisorForTests, usePackAdvisor } from './usePackAdvisor'

const stats = (total: number, owned: number) => ({
  total,
  owned,
  missing: total - owned,
  completion_rate: total === 0 ? 0 : Math.round((owned / total) * 1000) / 1000,
})

function pack(id: string, overrides: Partial<PackAdvice> = {}): PackAdvice {
  return {
    pack_id: id,
    pack_name: `卡包 ${id}`,
    pack_name_en: `Pack ${id}`,
    purchase_recommended: true,
    score: 50,
    expected_new_cards: 2.5,
    expected_dust_value: 300,
    recommendation_reason: `理由 ${id}`,
    recommendation_reason_en: `Reason ${id}`,
    badges: ['缺卡最多'],
    badges_en: ['Most missing'],
    commons: stats(100, 75),
    rares: stats(80, 20),
    epics: stats(40, 10),
    legendaries: stats(0, 0),
    missing_preview_cards: [{ id: 'CS2_029', name: '火球术', name_en: 'Fireball', missing_copies: 2 }],
    ...overrides,
  }
}

const STANDARD = [
  pack('STANDARD', { score: 90, expected_new_cards: 3.1, expected_dust_value: 200 }),
  pack('TLC', { score: 70, expected_new_cards: 4.2, expected_dust_value: 500, purchase_recommended: false }),
  pack('WW', { score: 60, expected_new_cards: 3.1, expected_dust_value: 100 }),
]

function reply(overrides: Partial<PackAdvisorReply> = {}): PackAdvisorReply {
  return {
    collection_available: true,
    collection_updated_at: 1_765_000_000,
    best_standard_pack: STANDARD[0],
    standard_packs: STANDARD,
    wild_packs: [pack('WILD', { score: 40 })],
    ...overrides,
  }
}

let harness: Harness
let answer: PackAdvisorReply
const mounted: VueWrapper[] = []

async function mountPacks(embedded = true): Promise<VueWrapper> {
  const wrapper = mount(PackAdvisorModal, { props: { embedded }, attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

const names = (wrapper: VueWrapper) => wrapper.findAll('[data-testid="pack-name"]').map((name) => name.text())

beforeEach(() => {
  resetCardServicesForTests()
  resetPackAdvisorForTests()
  setLocale('zh-CN')
  answer = reply()
  harness = createHarness({ get_pack_advisor_data: () => answer, get_card_image: () => null })
  setBridge(harness.bridge)
})

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  setBridge(null)
  window.localStorage.clear()
})

describe('the pack page', () => {
  it('asks the core without cards when shown and again whenever the window gains the focus', async () => {
    const page = await mountPacks(false)
    expect(harness.callsOf('get_pack_advisor_data')).toHaveLength(0)
    window.dispatchEvent(new Event('focus'))
    expect(harness.callsOf('get_pack_advisor_data')).toHaveLength(0)
    await page.setProps({ embedded: true })
    await flushPromises()
    expect(harness.callsOf('get_pack_advisor_data')).toEqual([{ command: 'get_pack_advisor_data', args: { cards: null } }])
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(harness.callsOf('get_pack_advisor_data')).toHaveLength(2)
  })

  it('shows the top pack, the ranking with scores, and an unfolded pack with its reason, badges and rarities, in both locales', async () => {
    const page = await mountPacks()
    expect(page.get('[data-testid="packs-top-name"]').text()).toBe('卡包 STANDARD')
    expect(page.get('[data-testid="packs-top"]').text()).toContain('综合排序首位')
    expect(names(page)).toEqual(['卡包 STANDARD', '卡包 TLC', '卡包 WW'])
    expect(page.findAll('[data-testid="pack-score"]').map((score) => score.text())).toEqual(['90', '70', '60'])
    await page.findAll('[data-testid="pack-toggle"]')[1].trigger('click')
    const body = page.get('[data-testid="pack-body"]')
    expect(body.attributes('id')).toBe('pack-TLC')
    expect(body.text()).toContain('卡池范围：仅“卡包 TLC”系列的卡牌。')
    expect(body.get('[data-testid="pack-reason"]').text()).toBe('理由 TLC')
    expect(body.get('[data-testid="pack-badge"]').text()).toBe('缺卡最多')
    expect(body.text()).toContain('普通 (白) · 75%')
    expect(body.text()).toContain('缺 60 张')
    expect(body.get('[data-testid="pack-missing-card"]').text()).toBe('火球术 ×2')

    setLocale('en-US')
    await flushPromises()
    expect(page.get('[data-testid="packs-top-name"]').text()).toBe('Pack STANDARD')
    expect(body.get('[data-testid="pack-reason"]').text()).toBe('Reason TLC')
    expect(body.get('[data-testid="pack-badge"]').text()).toBe('Most missing')
    expect(body.text()).toContain('Card pool: only cards from Pack TLC.')
    expect(body.get('[data-testid="pack-missing-card"]').text()).toBe('Fireball ×2')
  })

  it('sorts by new cards keeping equal packs in the core order, folds everything on a change, and switches to Wild', async () => {
    const page = await mountPacks()
    await page.findAll('[data-testid="pack-toggle"]')[0].trigger('click')
    await page.get('[data-testid="packs-sort"]').setValue('new_cards')
    expect(names(page)).toEqual(['卡包 TLC', '卡包 STANDARD', '卡包 WW'])
    expect(page.find('[data-testid="pack-body"]').exists()).toBe(false)
    // The first recommended pack in this order.
    expect(page.get('[data-testid="packs-top-name"]').text()).toBe('卡包 STANDARD')
    expect(page.get('[data-testid="packs-top"]').text()).toContain('新卡最多')
    await page.get('[data-testid="packs-format-wild"]').trigger('click')
    expect(names(page)).toEqual(['卡包 WILD'])
    expect(page.get('[data-testid="packs-format-wild"]').attributes('aria-pressed')).toBe('true')
  })

  it('without a collection offers the scan; without a recommended pack says not to buy; a failure keeps the answer', async () => {
    answer = reply({ collection_available: false, best_standard_pack: null, standard_packs: [], wild_packs: [] })
    const page = await mountPacks()
    await page.get('[data-testid="packs-scan"]').trigger('click')
    expect(page.emitted('scan')).toHaveLength(1)

    answer = reply({ standard_packs: STANDARD.map((entry) => ({ ...entry, purchase_recommended: false })) })
    await usePackAdvisor().fetchAdvisorData()
    await flushPromises()
    expect(page.get('[data-testid="packs-no-buy"]').text()).toBe('暂不建议购买，可保留金币或合成目标卡牌。')

    harness.answer('get_pack_advisor_data', () => Promise.reject('down'))
    await usePackAdvisor().fetchAdvisorData()
    await flushPromises()
    expect(page.get('[data-testid="advice-failed"]').text()).toBe('更新失败，以下保留上次结果。请刷新重试。')
    expect(names(page)).toHaveLength(3)
  })
})

describe('the pack banner', () => {
  it('names the best Standard pack with its figures in both locales', async () => {
    const banner = mount(PackAdvisorBanner)
    mounted.push(banner)
    await usePackAdvisor().fetchAdvisorData([])
    await flushPromises()
    expect(harness.callsOf('get_pack_advisor_data')[0].args).toEqual({ cards: null })
    expect(banner.get('[data-testid="pack-banner-best"]').text()).toBe('· 卡包 STANDARD')
    expect(banner.get('[data-testid="pack-banner-figures"]').text()).toBe('3.1 张/包 · 参考价值 200')
    setLocale('en-US')
    await flushPromises()
    expect(banner.get('[data-testid="pack-banner-best"]').text()).toBe('· Pack STANDARD')
    expect(banner.get('[data-testid="pack-banner-figures"]').text()).toBe('3.1 / pack · Reference value 200')
    await banner.get('[data-testid="pack-open"]').trigger('click')
    expect(banner.emitted('open')).toHaveLength(1)
  })
})
