import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type CommandHandler, type Harness } from '../bridge/harness'
import { IDLE_GAME_STATUS } from '../bridge/types'
import { setLocale } from '../boot/i18n'
import { applyCardDataStatus, resetCardServicesForTests } from '../services'
import App from '../app/App.vue'
import { resetUpdaterForTests } from '../update/useUpdater'
import Dashboard from './Dashboard.vue'
import MatchDeckThumbnailStrip from './MatchDeckThumbnailStrip.vue'
import type { MatchRecord } from './types'
import { resetNerfRadarForTests } from './useNerfRadar'
import { resetPackAdvisorForTests } from './usePackAdvisor'

const NOW = 1_765_000_000
const PLAN = { targets: [], total_normal_count: 0, total_golden_count: 0, total_dust: 0 }

function record(id: string, result: string, overrides: Partial<MatchRecord> = {}): MatchRecord {
  return {
    id,
    format: 'FT_STANDARD',
    player_class: 'MAGE',
    opponent_class: 'WARRIOR',
    result,
    turns: 8,
    created_at: NOW - 120,
    player_rank: '',
    opponent_rank: '',
    deck_cards: [],
    mulligan_cards: [],
    ...overrides,
  }
}

let harness: Harness
const mounted: VueWrapper[] = []

function core(overrides: Record<string, CommandHandler> = {}): Harness {
  return createHarness({
    get_recent_matches: () => [],
    get_nerf_radar_data: () => ({ collection_available: true, items: [], patches: [], announcements: [] }),
    get_pack_advisor_data: () => ({ collection_available: true, standard_packs: [], wild_packs: [] }),
    preload_card_images: () => ({}),
    get_card_image: () => null,
    ...overrides,
  })
}

async function mountDashboard(overrides: Record<string, CommandHandler> = {}, props: Record<string, unknown> = {}) {
  harness = core(overrides)
  setBridge(harness.bridge)
  const wrapper = mount(Dashboard, {
    props: { page: 'overview', gameStatus: { ...IDLE_GAME_STATUS }, cards: [], decks: [], plan: PLAN, ...props } as never,
    attachTo: document.body,
  })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW * 1000)
  resetCardServicesForTests()
  resetNerfRadarForTests()
  resetPackAdvisorForTests()
  setLocale('zh-CN')
})

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  setBridge(null)
  vi.useRealTimers()
  window.localStorage.clear()
})

describe('recent matches and the win rate', () => {
  it('counts wins against ties and losses, leaves out matches of an unknown class', async () => {
    const dashboard = await mountDashboard({
      get_recent_matches: () => [
        record('a', 'WON'),
        record('b', 'WON', { format: 'WILD', created_at: NOW - 3 * 3600 }),
        record('c', 'TIED', { player_rank: 'Legend 12', created_at: NOW - 5 * 3600 }),
        record('d', 'WON', { player_class: 'UNKNOWN' }),
        record('e', 'WON', { player_class: '' }),
      ],
    })
    expect(harness.callsOf('get_recent_matches')[0].args).toEqual({ limit: 10 })
    expect(dashboard.get('[data-testid="wins"]').text()).toBe('2')
    expect(dashboard.get('[data-testid="losses"]').text()).toBe('1')
    expect(dashboard.get('[data-testid="win-rate"]').text()).toBe('66.7%')
    expect(dashboard.get('[data-testid="win-rate-bar"]').attributes('style')).toContain('width: 66.7%')
    const cards = dashboard.findAll('[data-testid="match-card"]')
    expect(cards.map((card) => card.get('[data-testid="match-result"]').text())).toEqual(['胜利', '胜利', '失败'])
    expect(cards[0].get('[data-testid="player-class"]').text()).toBe('法师')
    // Whole in its tip too, wherever a narrow window leaves it.
    expect(cards[0].get('[data-testid="opponent-class"]').attributes('title')).toBe('战士')
    expect(cards[0].get('[data-testid="match-meta"]').text()).toBe('标准天梯 · 2分钟前')
    expect(cards[1].get('[data-testid="match-meta"]').text()).toBe('狂野天梯 · 3小时前')
    expect(cards[2].get('[data-testid="rank-badge"]').text()).toBe('传说 #12')
    expect(cards[2].get('[data-testid="match-turns"]').text()).toBe('8 回合')
  })

  it('lists newest first by when each match was made, not in the order the store answers', async () => {
    const dashboard = await mountDashboard({
      get_recent_matches: () => [
        record('imported-5d', 'WON', { created_at: NOW - 5 * 86400 }),
        record('live', 'WON', { created_at: NOW - 60 }),
        record('imported-1d', 'LOST', { created_at: NOW - 86400, turns: 1 }),
        record('no-time', 'LOST', { created_at: 0 }),
      ],
    })
    const cards = dashboard.findAll('[data-testid="match-card"]')
    expect(cards.map((card) => card.attributes('data-match-id'))).toEqual(['no-time', 'live', 'imported-1d', 'imported-5d'])
    expect(cards[2].get('[data-testid="match-meta"]').text()).toBe('标准天梯 · 1天前')
    setLocale('en-US')
    await flushPromises()
    expect(cards.map((card) => card.get('[data-testid="match-turns"]').text())).toEqual(['8 turns', '8 turns', '1 turn', '8 turns'])
  })

  it('without matches: "--", an empty bar and the empty-state text; a failed load keeps the rows', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const dashboard = await mountDashboard()
    expect(dashboard.get('[data-testid="win-rate"]').text()).toBe('--')
    expect(dashboard.get('[data-testid="win-rate-bar"]').attributes('style')).toContain('width: 0%')
    expect(dashboard.get('[data-testid="match-history-empty"]').text()).toContain('暂无本地对局流水')

    harness.answer('get_recent_matches', () => [record('a', 'LOST')])
    harness.emitFromCore('hs-match-completed', record('a', 'LOST'))
    await flushPromises()
    expect(dashboard.findAll('[data-testid="match-card"]')).toHaveLength(1)
    harness.answer('get_recent_matches', () => {
      throw 'poisoned lock: another task failed inside'
    })
    harness.emitFromCore('hs-match-completed', null)
    await flushPromises()
    expect(dashboard.findAll('[data-testid="match-card"]')).toHaveLength(1)
    expect(error).toHaveBeenCalledWith('[Dashboard] loadDashboardData error:', 'poisoned lock: another task failed inside')
  })

  it('reloads on "hs-match-completed" and "dashboard-refresh", refreshes the advice on "nerf-data-updated", and lets go when unmounted', async () => {
    const dashboard = await mountDashboard()
    const matches = () => harness.callsOf('get_recent_matches').length
    const radar = () => harness.callsOf('get_nerf_radar_data').length
    const before = { matches: matches(), radar: radar() }
    harness.emitFromCore('hs-match-completed', {})
    await flushPromises()
    expect(matches()).toBe(before.matches + 1)
    harness.emitFromCore('dashboard-refresh', null)
    await flushPromises()
    expect([matches(), radar()]).toEqual([before.matches + 2, before.radar + 1])
    harness.emitFromCore('nerf-data-updated', null)
    await flushPromises()
    expect([matches(), radar()]).toEqual([before.matches + 2, before.radar + 2])
    expect(harness.commandNames()).not.toContain('sync_nerf_radar_data')

    dashboard.unmount()
    mounted.length = 0
    for (const event of ['hs-match-completed', 'dashboard-refresh', 'nerf-data-updated'])
      expect(harness.listenerCount(event), event).toBe(0)
  })

  it('a mount asks each advisor once with the collection; a new collection or card data asks again', async () => {
    const cards = [{ id: 'CS2_029', name: '火球术', cost: 4, rarity: 'Common', normal_count: 3, golden_count: 0 }]
    const dashboard = await mountDashboard({}, { page: 'radar', cards })
    const asked = () => ['get_nerf_radar_data', 'get_pack_advisor_data'].map((command) => harness.callsOf(command).map((call) => harness.argsOf(call)))
    expect(asked()).toEqual([[{ cards }], [{ cards }]])
    const more = [...cards, { ...cards[0], id: 'EX1_287' }]
    await dashboard.setProps({ cards: more })
    await flushPromises()
    applyCardDataStatus({ revision: 'r2', base_url: '', images: {} })
    await flushPromises()
    expect(asked()).toEqual([
      [{ cards }, { cards: more }, { cards: more }],
      [{ cards }, { cards: more }, { cards: more }],
    ])
  })

  it('an earlier load that answers after a later one does not replace the newer list', async () => {
    const dashboard = await mountDashboard()
    const early = deferred<MatchRecord[]>()
    const late = deferred<MatchRecord[]>()
    const answers = [early, late]
    harness.answer('get_recent_matches', () => answers.shift()!.promise)
    harness.emitFromCore('hs-match-completed', null)
    harness.emitFromCore('dashboard-refresh', null)
    await flushPromises()
    late.resolve([record('new', 'WON'), record('older', 'LOST')])
    await flushPromises()
    early.resolve([record('older', 'LOST')])
    await flushPromises()
    expect(dashboard.findAll('[data-testid="match-card"]').map((card) => card.attributes('data-match-id'))).toEqual(['new', 'older'])
  })

  it('an import that ends while the first list is being asked for still refreshes the page', async () => {
    const first = deferred<MatchRecord[]>()
    harness = core({ get_recent_matches: () => first.promise })
    setBridge(harness.bridge)
    const dashboard = mount(Dashboard, {
      props: { page: 'overview', gameStatus: { ...IDLE_GAME_STATUS }, cards: [], decks: [], plan: PLAN } as never,
      attachTo: document.body,
    })
    mounted.push(dashboard)
    await flushPromises()
    harness.answer('get_recent_matches', () => [record('imported', 'WON'), record('older', 'LOST')])
    harness.emitFromCore('dashboard-refresh', null)
    await flushPromises()
    first.resolve([record('older', 'LOST')])
    await flushPromises()
    expect(dashboard.findAll('[data-testid="match-card"]').map((card) => card.attributes('data-match-id'))).toEqual(['imported', 'older'])
  })

  it('a page shows only its own parts', async () => {
    const dashboard = await mountDashboard({}, { page: 'history' })
    const has = (id: string) => dashboard.find(`[data-testid="${id}"]`).exists()
    expect([has('greeting'), has('win-loss-card'), has('card-assets-card'), has('match-history')]).toEqual([
      false,
      true,
      false,
      true,
    ])
    await dashboard.setProps({ page: 'collection' })
    expect([has('win-loss-card'), has('card-assets-card'), has('dust-value-card'), has('match-history')]).toEqual([
      false,
      true,
      true,
      false,
    ])
  })
})

describe('launching the game', () => {
  it('false shows the red launch failure, a core error shows its own text, true reports the launch', async () => {
    let answer: () => unknown = () => false
    const dashboard = await mountDashboard({ launch_hearthstone: () => answer() })
    await dashboard.get('[data-testid="launch-game"]').trigger('click')
    await flushPromises()
    expect(dashboard.get('[data-testid="launch-error"]').text()).toBe(
      '启动失败，请确认已安装战网，并完成登录或更新后重试。',
    )
    answer = () => {
      throw '未找到战网客户端，请先安装战网。'
    }
    await dashboard.get('[data-testid="launch-game"]').trigger('click')
    await flushPromises()
    expect(dashboard.get('[data-testid="launch-error"]').text()).toBe('未找到战网客户端，请先安装战网。')
    expect(dashboard.emitted('game-launched')).toBeUndefined()

    answer = () => true
    await dashboard.get('[data-testid="launch-game"]').trigger('click')
    await flushPromises()
    expect(dashboard.find('[data-testid="launch-error"]').exists()).toBe(false)
    expect(dashboard.emitted('game-launched')).toHaveLength(1)
  })

  it('is one launch at a time, and the button goes while the game runs', async () => {
    let finish!: (value: boolean) => void
    const dashboard = await mountDashboard({ launch_hearthstone: () => new Promise((done) => (finish = done)) })
    const button = dashboard.get('[data-testid="launch-game"]')
    await button.trigger('click')
    await button.trigger('click')
    expect(button.text()).toBe('正在启动战网和炉石...')
    expect(button.attributes('disabled')).toBeDefined()
    finish(true)
    await flushPromises()
    expect(harness.callsOf('launch_hearthstone')).toHaveLength(1)
    await dashboard.setProps({ gameStatus: { ...IDLE_GAME_STATUS, is_running: true } })
    expect(dashboard.find('[data-testid="launch-game"]').exists()).toBe(false)
    expect(dashboard.get('[data-testid="hero-title"]').text()).toBe('炉石传说已就绪 · 辅助已实时待命')
  })
})

describe('launching from the main window', () => {
  it('a launched game folds the window into the gem with the launch toast', async () => {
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
      launch_hearthstone: () => true,
      'plugin:window|is_focused': () => true,
    })
    setBridge(harness.bridge)
    const app = mount(App, { attachTo: document.body })
    mounted.push(app)
    await flushPromises()
    await app.get('[data-testid="launch-game"]').trigger('click')
    await flushPromises()
    expect(app.get('[data-testid="toast"]').text()).toContain('炉石传说已成功拉起')
    expect(app.find('[data-testid="gem"]').exists()).toBe(true)
    expect(app.find('[data-testid="frame"]').exists()).toBe(false)
  })
})

describe('the deck thumbnails', () => {
  beforeEach(() => {
    harness = core()
    setBridge(harness.bridge)
  })

  it('merges a card given twice into one thumbnail of 2, orders by cost then name, and stars legendaries', () => {
    const strip = mount(MatchDeckThumbnailStrip, {
      props: {
        cards: [
          { card_id: 'CS2_029', name: '火球术', cost: 4, rarity: 'COMMON', count: 1 },
          { card_id: 'EX1_277', name: '奥术飞弹', cost: 1, rarity: 'FREE', count: 1 },
          { card_id: 'CS2_029', name: '火球术', cost: 4, rarity: 'COMMON', count: 1 },
          { card_id: 'EX1_559', name: '大法师安东尼达斯', cost: 7, rarity: 'Legendary', count: 1 },
          { card_id: '', name: 'no id', cost: 0 },
        ],
      },
    })
    mounted.push(strip)
    const thumbs = strip.findAll('[data-testid="thumbnail"]')
    expect(thumbs.map((thumb) => thumb.attributes('data-card-id'))).toEqual(['EX1_277', 'CS2_029', 'EX1_559'])
    const mark = (index: number) => thumbs[index].find('[data-testid="thumbnail-mark"]')
    expect(mark(0).exists()).toBe(false)
    expect([mark(1).text(), mark(2).text()]).toEqual(['2', '★'])
  })

  it('a match without deck cards shows its mulligan cards, each once', async () => {
    const dashboard = await mountDashboard({
      get_recent_matches: () => [
        record('a', 'WON', {
          mulligan_cards: [
            { card_id: 'CS2_029', is_kept: true },
            { card_id: 'EX1_277', is_kept: false },
          ],
        }),
      ],
    })
    const thumbs = dashboard.findAll('[data-testid="thumbnail"]')
    expect(thumbs.map((thumb) => thumb.attributes('data-card-id')).sort()).toEqual(['CS2_029', 'EX1_277'])
    expect(thumbs.every((thumb) => thumb.find('[data-testid="thumbnail-mark"]').exists() === false)).toBe(true)
  })

  it('steps down the picture sources on each failed load, and starts again with a new revision', async () => {
    const strip = mount(MatchDeckThumbnailStrip, {
      props: { cards: [{ card_id: 'CORE_CS2_029', name: '火球术', cost: 4, rarity: 'COMMON', count: 1 }] },
    })
    mounted.push(strip)
    const art = 'https://art.tarnwick.app'
    const seen: string[] = []
    for (let step = 0; step < 4; step++) {
      const image = strip.get('img')
      seen.push(image.attributes('src') ?? '')
      await image.trigger('error')
    }
    expect(seen.slice(0, 3)).toEqual([
      `${art}/v1/256x/CS2_029.jpg?data_version=bundled`,
      `${art}/v1/tiles/CS2_029.png?data_version=bundled`,
      `${art}/v1/256x/CORE_CS2_029.jpg?data_version=bundled`,
    ])
    expect(seen[3]).toContain('/v1/render/latest/zhCN/256x/CORE_CS2_029.png')
    expect(strip.find('img').exists()).toBe(false)

    applyCardDataStatus({ revision: 'r2', base_url: '', images: {} })
    await flushPromises()
    expect(strip.get('img').attributes('src')).toBe(`${art}/v1/256x/CS2_029.jpg?data_version=r2`)
  })

  it('hovering shows the large preview, leaving hides it after 100 ms unless another thumbnail is entered', async () => {
    const strip = mount(MatchDeckThumbnailStrip, {
      attachTo: document.body,
      props: {
        cards: [
          { card_id: 'CS2_029', name: '火球术', cost: 4, rarity: 'COMMON', count: 1 },
          { card_id: 'EX1_277', name: '奥术飞弹', cost: 1, rarity: 'COMMON', count: 1 },
        ],
      },
    })
    mounted.push(strip)
    const [first, second] = strip.findAll('[data-testid="thumbnail"]')
    const preview = () => document.querySelector('[data-testid="strip-preview"]')
    await first.trigger('mouseenter')
    expect(preview()).not.toBeNull()
    expect(document.querySelector('[data-testid="strip-preview-placeholder"]')?.textContent).toContain('ID: EX1_277')
    await first.trigger('mouseleave')
    vi.advanceTimersByTime(50)
    await second.trigger('mouseenter')
    vi.advanceTimersByTime(200)
    await flushPromises()
    expect(document.querySelector('[data-testid="strip-preview-placeholder"]')?.textContent).toContain('ID: CS2_029')
    await second.trigger('mouseleave')
    vi.advanceTimersByTime(100)
    await flushPromises()
    expect(preview()).toBeNull()
  })
})
