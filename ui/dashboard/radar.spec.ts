import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { setBridge } from '../bridge'
import { createHarness, deferred, type CommandHandler, type Harness } from '../bridge/harness'
import { IDLE_GAME_STATUS, type DisenchantPlan } from '../bridge/types'
import { setLocale } from '../boot/i18n'
import App from '../app/App.vue'
import { resetCardServicesForTests } from '../services'
import { resetUpdaterForTests } from '../update/useUpdater'
import NerfRadarBanner from './NerfRadarBanner.vue'
import NerfRadarModal from './NerfRadarModal.vue'
import { placeHoverPreview } from './placeHoverPreview'
import type { NerfRadarItem, NerfRadarReply } from './types'
import { formatCountdown, resetNerfRadarForTests, useNerfRadar } from './useNerfRadar'
import { resetPackAdvisorForTests } from './usePackAdvisor'

const NOW = 1_765_000_000
const DAY = 86400
// One day, two hours and a bit: the countdown reads "1 day 2 hours".
const LATER = NOW + DAY + 2 * 3600 + 90
const SOON = NOW + 1

function item(cardId: string, overrides: Partial<NerfRadarItem> = {}): NerfRadarItem {
  return {
    card_id: cardId,
    card_name: `卡 ${cardId}`,
    card_name_en: `Card ${cardId}`,
    rarity: 'Epic',
    cost: 5,
    patch: '31.2',
    refund_end_timestamp: LATER,
    is_in_current_standard: true,
    reason: '削弱',
    reason_en: 'Nerfed',
    normal_count: 3,
    golden_count: 1,
    max_disenchant_normal: 3,
    max_disenchant_golden: 1,
    max_refund_dust: 1600,
    max_bonus_dust: 1180,
    surplus_disenchant_normal: 1,
    surplus_disenchant_golden: 1,
    surplus_refund_dust: 1000,
    surplus_bonus_dust: 605,
    ...overrides,
  }
}

function reply(items: NerfRadarItem[], overrides: Partial<NerfRadarReply> = {}): NerfRadarReply {
  return {
    collection_available: true,
    collection_updated_at: NOW - 3600,
    items,
    patches: [
      { patch: '31.2', refund_end_timestamp: LATER },
      { patch: '31.0', refund_end_timestamp: NOW - 10 },
    ],
    announcements: [],
    earliest_end_timestamp: LATER,
    last_synced_at: '2026-12-12 08:00',
    ...overrides,
  }
}

const OWNED = [item('A'), item('B', { refund_end_timestamp: SOON }), item('C', { normal_count: 0, golden_count: 0 })]

let harness: Harness
let answer: NerfRadarReply
const mounted: VueWrapper[] = []

function core(overrides: Record<string, CommandHandler> = {}): Harness {
  return createHarness({
    get_nerf_radar_data: () => answer,
    get_card_image: () => null,
    ...overrides,
  })
}

async function mountRadar(props: Record<string, unknown> = {}, overrides: Record<string, CommandHandler> = {}) {
  harness = core(overrides)
  setBridge(harness.bridge)
  const wrapper = mount(NerfRadarModal, { props: { embedded: true, cards: [], decks: [], ...props }, attachTo: document.body })
  mounted.push(wrapper)
  await useNerfRadar().fetchRadarData([])
  await flushPromises()
  return wrapper
}

const ids = (wrapper: VueWrapper) =>
  wrapper.findAll('[data-testid="radar-item"]').map((entry) => entry.attributes('data-card-id'))
const ticked = (wrapper: VueWrapper) =>
  wrapper
    .findAll('[data-testid="radar-item"]')
    .filter((entry) => (entry.get('input').element as HTMLInputElement).checked)
    .map((entry) => entry.attributes('data-card-id'))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW * 1000)
  resetCardServicesForTests()
  resetNerfRadarForTests()
  resetPackAdvisorForTests()
  setLocale('zh-CN')
  answer = reply(OWNED)
})

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  setBridge(null)
  vi.useRealTimers()
  window.localStorage.clear()
})

describe('the items', () => {
  it('name the rarity in the page\'s language, and keep a rarity the tables do not know as it is', async () => {
    answer = reply([item('A', { rarity: 'Legendary', cost: 7 }), item('B', { rarity: 'COMMON', cost: 1 }), item('C', { rarity: 'Mythic' })])
    const radar = await mountRadar()
    const labels = () => radar.findAll('[data-testid="radar-item-preview"]').map((entry) => entry.text())
    expect(labels()).toEqual(['7 · 传说', '1 · 普通', '5 · Mythic'])
    setLocale('en-US')
    await flushPromises()
    expect(labels()).toEqual(['7 · Legendary', '1 · Common', '5 · Mythic'])
  })
})

describe('the selection', () => {
  it('ticks every owned card after a load; an untick survives a reload and new cards are not ticked', async () => {
    const radar = await mountRadar()
    expect(ids(radar)).toEqual(['A', 'B'])
    expect(ticked(radar)).toEqual(['A', 'B'])
    expect(radar.get('[data-testid="radar-summary"]').text()).toBe('已选 2 种，拟分解 4 张')

    await radar.findAll('[data-testid="radar-item-check"]')[0].setValue(false)
    answer = reply([...OWNED, item('D')])
    await useNerfRadar().fetchRadarData([])
    await flushPromises()
    expect(ids(radar)).toEqual(['A', 'B', 'D'])
    expect(ticked(radar)).toEqual(['B'])
  })

  it('before any change, each load ticks all owned cards again, new ones included', async () => {
    const radar = await mountRadar()
    answer = reply([...OWNED, item('D')])
    await useNerfRadar().fetchRadarData([])
    await flushPromises()
    expect(ticked(radar)).toEqual(['A', 'B', 'D'])
    await radar.get('[data-testid="radar-select-all"]').trigger('click')
    expect(ticked(radar)).toEqual([])
    expect(radar.get('[data-testid="radar-select-all"]').text()).toBe('全选')
  })

  it('takes only the newest answer when requests overlap', async () => {
    const slow = deferred<NerfRadarReply>()
    const radar = await mountRadar()
    harness.answer('get_nerf_radar_data', () => slow.promise)
    const state = useNerfRadar()
    const older = state.fetchRadarData([])
    harness.answer('get_nerf_radar_data', () => reply([item('E')]))
    await state.fetchRadarData([])
    slow.resolve(reply([item('OLD')]))
    expect(await older).toBe(false)
    await flushPromises()
    expect(ids(radar)).toEqual(['E'])
    expect(state.isLoading.value).toBe(false)
  })
})

describe('the clock', () => {
  it.each([
    [DAY + 2 * 3600 + 90, '还剩 1 天 2 小时', '1d 2h left'],
    [3 * 3600 + 5 * 60, '还剩 3 小时 5 分钟', '3h 5m left'],
    [42, '还剩 42 秒', '42s left'],
    [0, '已截止', 'Expired'],
    [-5, '已截止', 'Expired'],
  ])('%s seconds read %s / %s', (left, chinese, english) => {
    expect(formatCountdown(left, 'zh-CN')).toBe(chinese)
    expect(formatCountdown(left, 'en-US')).toBe(english)
  })

  it('shows the countdown to the earliest future refund, drops an ended item at the next tick without a request, and reads expired when none is left', async () => {
    const radar = await mountRadar()
    expect(radar.get('[data-testid="radar-countdown"]').text()).toBe('还剩 1 天 2 小时')
    setLocale('en-US')
    await flushPromises()
    expect(radar.get('[data-testid="radar-countdown"]').text()).toBe('1d 2h left')
    const requests = harness.callsOf('get_nerf_radar_data').length

    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(ids(radar)).toEqual(['A'])
    expect(harness.callsOf('get_nerf_radar_data')).toHaveLength(requests)

    vi.setSystemTime((LATER + 5) * 1000)
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(radar.get('[data-testid="radar-countdown"]').text()).toBe('Expired')
    expect(radar.get('[data-testid="radar-empty"]').text()).toBe('No nerfed cards remain within their refund window.')
  })
})

describe('strategy and warnings', () => {
  it('"max" shows the warning and the number of scanned decks that hold a selected card', async () => {
    const decks = [{ card_ids: ['A', 'X'] }, { card_ids: ['B'] }, { card_ids: ['X'] }]
    const radar = await mountRadar({ decks })
    expect(radar.find('[data-testid="radar-all-warning"]').exists()).toBe(false)
    await radar.get('[data-testid="radar-mode-max"]').trigger('click')
    expect(radar.get('[data-testid="radar-mode-max"]').attributes('aria-pressed')).toBe('true')
    expect(radar.get('[data-testid="radar-all-warning"]').text()).toContain('将移除所选卡牌的全部可分解副本')
    expect(radar.get('[data-testid="radar-deck-warning"]').text()).toBe('所选卡牌涉及 2 套已扫描套牌，请在游戏中核对。')
    expect(radar.get('[data-testid="radar-total"]').text()).toBe('3,200 尘')
    expect(radar.get('[data-testid="radar-summary"]').text()).toBe('已选 2 种，拟分解 8 张')
  })

  it('without a collection: the scan button; without copies under the mode: the no-surplus line and no start', async () => {
    answer = reply([], { collection_available: false })
    let radar = await mountRadar()
    await radar.get('[data-testid="radar-scan"]').trigger('click')
    expect(radar.emitted('scan')).toHaveLength(1)
    expect(radar.get('[data-testid="radar-start"]').attributes('disabled')).toBeDefined()
    radar.unmount()
    mounted.length = 0

    resetNerfRadarForTests()
    answer = reply([item('A', { surplus_disenchant_normal: 0, surplus_disenchant_golden: 0, surplus_refund_dust: 0 })])
    radar = await mountRadar()
    expect(radar.get('[data-testid="radar-no-surplus"]').text()).toBe('当前策略下没有可分解副本。可调整选择或策略。')
    expect(radar.get('[data-testid="radar-start"]').attributes('disabled')).toBeDefined()
  })
})

describe('announcements', () => {
  it('lists the changes with their status, says when no refund runs for them, and opens only https sources', async () => {
    answer = reply([item('A')], {
      announcements: [
        { source_url: 'https://news.example/31.2', status: 'effective', patch: '31.2', cards: [{ id: 'A', name: '卡 A', reason: '费用 +1' }] },
        { source_url: 'javascript:alert(1)', status: 'announced', patch: '32.0', cards: [{ id: 'Z', name: '卡 Z' }] },
      ],
    })
    const radar = await mountRadar({}, { 'plugin:opener|open_url': () => null })
    const entries = radar.findAll('.announcement')
    expect(entries[0].text()).toContain('31.2 · 已更新')
    expect(entries[0].text()).not.toContain('退款期限尚未确认')
    expect(entries[1].text()).toContain('32.0 · 尚待生效')
    expect(entries[1].text()).toContain('退款期限尚未确认')
    for (const entry of entries) await entry.get('[data-testid="radar-source"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('plugin:opener|open_url').map((call) => call.args)).toEqual([{ url: 'https://news.example/31.2' }])
  })
})

describe('locating in the game', () => {
  it.each([
    [{ success: true, clipboard_copied: true, game_focused: true }, 'success'],
    [{ success: false, clipboard_copied: true, game_focused: false }, 'partial'],
    [{ success: false, clipboard_copied: false, game_focused: false }, 'error'],
  ])('%o shows the message as %s', async (result, kind) => {
    const radar = await mountRadar(
      {},
      { locate_refund_in_hearthstone: () => ({ ...result, keyword: '全额分解', message: `消息 ${kind}` }) },
    )
    await radar.get('[data-testid="radar-locate"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('locate_refund_in_hearthstone')[0].args).toEqual({ lang: 'zh-CN' })
    const message = radar.get('[data-testid="radar-message"]')
    expect([message.text(), message.attributes('data-kind')]).toEqual([`消息 ${kind}`, kind])
  })

  it('a failed call shows the locate failure in red', async () => {
    setLocale('en-US')
    const radar = await mountRadar({}, { locate_refund_in_hearthstone: () => Promise.reject('boom') })
    await radar.get('[data-testid="radar-locate"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('locate_refund_in_hearthstone')[0].args).toEqual({ lang: 'en-US' })
    expect(radar.get('[data-testid="radar-message"]').text()).toBe(
      'Could not locate. Retry or copy the search keyword manually.',
    )
    expect(radar.get('[data-testid="radar-message"]').attributes('data-kind')).toBe('error')
  })
})

describe('starting the refund wizard', () => {
  it('asks the radar again and hands over a plan with the earliest deadline of its targets', async () => {
    const early = NOW + 5000
    answer = reply([item('A'), item('B', { refund_end_timestamp: early, golden_count: 0, surplus_disenchant_golden: 0 })])
    const radar = await mountRadar({ cards: [{ id: 'A' }] })
    const before = harness.callsOf('get_nerf_radar_data').length
    await radar.get('[data-testid="radar-start"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('get_nerf_radar_data')).toHaveLength(before + 1)
    expect(harness.argsOf(harness.callsOf('get_nerf_radar_data').at(-1))).toEqual({ cards: [{ id: 'A' }] })
    const [plan] = radar.emitted('start-wizard')![0] as [DisenchantPlan]
    expect(plan.refund_deadline).toBe(early)
    expect(plan.targets.map((target) => [target.card_id, target.disenchant_normal, target.disenchant_golden])).toEqual([
      ['A', 1, 1],
      ['B', 1, 0],
    ])
    expect([plan.total_normal_count, plan.total_golden_count, plan.total_dust]).toEqual([2, 1, 2000])
    expect(plan.targets[0].reason).toBe('拟分解：普通 1、金色 1；保留：普通 2、金色 0')
    expect(plan.refund_warning).toBeUndefined()
  })

  it('a deadline that passes while the fresh answer comes stops the start with the expiry message', async () => {
    answer = reply([item('A', { refund_end_timestamp: NOW + 5 })])
    const radar = await mountRadar()
    const state = useNerfRadar()
    state.now.value = NOW - 1
    // The clock moves on right after the fresh answer was taken.
    const stop = watch(state.now, () => vi.setSystemTime((NOW + 10) * 1000), { flush: 'sync' })
    await radar.get('[data-testid="radar-start"]').trigger('click')
    await flushPromises()
    stop()
    expect(radar.emitted('start-wizard')).toBeUndefined()
    expect(radar.get('[data-testid="radar-message"]').text()).toBe('退款期限已截止，请刷新建议。')
  })

  it('a failed fresh answer stops the start with the update failure and disables it', async () => {
    const radar = await mountRadar()
    harness.answer('get_nerf_radar_data', () => Promise.reject('down'))
    await radar.get('[data-testid="radar-start"]').trigger('click')
    await flushPromises()
    expect(radar.emitted('start-wizard')).toBeUndefined()
    expect(radar.get('[data-testid="radar-message"]').text()).toBe('更新失败，以下保留上次结果。请刷新重试。')
    expect(radar.get('[data-testid="radar-start"]').attributes('disabled')).toBeDefined()
  })

  it('through the main window: the wizard opens and confirming passes the deadline to start_disenchant', async () => {
    resetUpdaterForTests()
    harness = core({
      authorize_game_reader: () => null,
      get_cached_collection: () => null,
      start_tracker: () => null,
      get_hearthstone_status: () => ({ ...IDLE_GAME_STATUS }),
      get_tracker_state: () => ({ in_match: false, match_generation: 0 }),
      align_overlay_to_game: () => ({ ...IDLE_GAME_STATUS }),
      show_overlay: () => null,
      get_selected_deck_state: () => ({ in_deck_selection: false, game_focused: false, deck: null }),
      load_collection: () => ({ cards: [], decks: [], error: null }),
      check_app_update: () => ({ has_update: false, current_version: '0.2.72', latest_version: '0.2.72' }),
      get_recent_matches: () => [],
      get_pack_advisor_data: () => ({ collection_available: true, standard_packs: [], wild_packs: [] }),
      start_disenchant: () => null,
      'plugin:window|is_focused': () => true,
    })
    setBridge(harness.bridge)
    const app = mount(App, { attachTo: document.body })
    mounted.push(app)
    await flushPromises()
    await app.get('#desktop-tab-radar').trigger('click')
    await flushPromises()
    await app.get('[data-testid="radar-start"]').trigger('click')
    await flushPromises()
    expect(app.find('[data-testid="execution-modal"]').exists()).toBe(true)
    app.getComponent({ name: 'ExecutionModal' }).vm.$emit('confirm')
    await flushPromises()
    const call = harness.callsOf('start_disenchant')[0].args as { refundDeadline: number; plan: DisenchantPlan }
    expect(call.refundDeadline).toBe(SOON)
    expect(call.plan.refund_deadline).toBe(SOON)
  })
})

describe('the radar banner', () => {
  it('is drawn only with something to say, and then shows the estimate of the selection', async () => {
    harness = core()
    setBridge(harness.bridge)
    const banner = mount(NerfRadarBanner)
    mounted.push(banner)
    expect(banner.find('[data-testid="radar-banner"]').exists()).toBe(false)
    answer = reply([item('A')])
    await useNerfRadar().fetchRadarData([])
    await flushPromises()
    expect(banner.get('[data-testid="radar-estimate"]').text()).toBe('当前选择 · 仅分多余（默认） · 预计 1000 尘')
    await banner.get('[data-testid="radar-open"]').trigger('click')
    expect(banner.emitted('open')).toHaveLength(1)

    answer = reply([], { earliest_end_timestamp: 0 })
    await useNerfRadar().fetchRadarData([])
    await flushPromises()
    expect(banner.find('[data-testid="radar-banner"]').exists()).toBe(false)
    harness.answer('get_nerf_radar_data', () => Promise.reject('down'))
    await useNerfRadar().fetchRadarData([])
    await flushPromises()
    expect(banner.get('[data-testid="advice-failed"]').text()).toBe('更新失败，以下保留上次结果。请刷新重试。')
  })
})

describe('placing the card preview', () => {
  it.each([
    ['right of the anchor', { left: 100, top: 200, right: 180, bottom: 230 }, 900, 700, { left: 192, top: 200, width: 224 }],
    ['left of it near the right edge', { left: 600, top: 200, right: 700, bottom: 230 }, 800, 700, { left: 364, top: 200, width: 224 }],
    ['clamped to the bottom', { left: 100, top: 650, right: 180, bottom: 680 }, 900, 700, { left: 192, top: 374.4 }],
    ['below with room below', { left: 100, top: 40, right: 300, bottom: 70 }, 320, 700, { left: 84, top: 82, width: 224 }],
    ['above when it is roomier', { left: 20, top: 400, right: 300, bottom: 430 }, 320, 560, { top: 400 - 12 - 376, width: 224 }],
    ['on the roomier side, shrunk', { left: 20, top: 150, right: 300, bottom: 180 }, 320, 330, { left: 20, top: 192, width: 90 }],
  ])('%s', (_name, anchor, width, height, expected) => {
    const placed = placeHoverPreview(anchor, width, height)
    const rounded = Object.fromEntries(Object.entries(placed).map(([key, value]) => [key, Math.round(value * 10) / 10]))
    expect(rounded).toMatchObject(expected)
  })
})
