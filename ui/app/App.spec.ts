import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type CommandHandler, type Harness } from '../bridge/harness'
import { IDLE_GAME_STATUS, type GameWindowStatus } from '../bridge/types'
import { setLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import { resetUpdaterForTests } from '../update/useUpdater'
import App from './App.vue'
import { GAME_POLL_MS, TOAST_MS } from './useMainWindow'

const CARD = { id: 'CS2_029', name: '火球术', cost: 4, rarity: 'Common', normal_count: 2, golden_count: 0 }
const RUNNING: GameWindowStatus = { ...IDLE_GAME_STATUS, is_running: true, width: 1280, height: 720, title: 'Hearthstone' }

let harness: Harness
let wrapper: VueWrapper | null = null

// A core with no game, no match and a cached collection of one card.
function core(overrides: Record<string, CommandHandler> = {}): Harness {
  return createHarness({
    authorize_game_reader: () => null,
    get_cached_collection: () => ({ cards: [CARD], decks: [], updated_at: 1_700_000_000 }),
    start_tracker: () => null,
    get_hearthstone_status: () => ({ ...IDLE_GAME_STATUS }),
    get_tracker_state: () => ({ in_match: false, match_generation: 0 }),
    align_overlay_to_game: () => ({ ...IDLE_GAME_STATUS }),
    align_overlay_battle: () => null,
    align_overlay_deck_selection: () => null,
    show_overlay: () => null,
    hide_overlay: () => null,
    set_battle_overlay_active: () => null,
    get_selected_deck_state: () => ({ in_deck_selection: false, game_focused: false, deck: null }),
    load_collection: () => ({ cards: [CARD], decks: [], error: null }),
    evaluate_safe: () => ({ targets: [], total_normal_count: 0, total_golden_count: 0, total_dust: 0 }),
    check_app_update: () => ({
      has_update: false,
      current_version: '0.2.72',
      latest_version: '0.2.72',
      download_url: null,
      notes: null,
      pub_date: null,
    }),
    record_pack_advice_view: () => null,
    preload_card_images: () => ({}),
    show_badge_context_menu: () => null,
    'plugin:window|is_focused': () => true,
    ...overrides,
  })
}

async function start(overrides: Record<string, CommandHandler> = {}): Promise<VueWrapper> {
  harness = core(overrides)
  setBridge(harness.bridge)
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

function press(key: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  window.dispatchEvent(event)
  return event
}

// The journal without the plan evaluations that follow every new collection.
const sequence = () => harness.commandNames().filter((name) => !name.startsWith('evaluate_'))

const since = (from: number) => harness.calls.slice(from).filter((c) => !c.command.startsWith('plugin:'))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  resetUpdaterForTests()
  resetCardServicesForTests()
  setLocale('zh-CN')
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  setBridge(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
  window.localStorage.clear()
})

describe('start sequence', () => {
  it('without a game: reader, collection, tracker, status, snapshot, then the frame aligned and shown, on the overview', async () => {
    const app = await start()
    expect(sequence().slice(0, 7)).toEqual([
      'authorize_game_reader',
      'get_cached_collection',
      'start_tracker',
      'get_hearthstone_status',
      'get_tracker_state',
      'align_overlay_to_game',
      'show_overlay',
    ])
    expect(harness.callsOf('align_overlay_to_game')).toEqual([{ command: 'align_overlay_to_game', args: { expanded: true } }])
    expect(app.find('[data-testid="frame"]').exists()).toBe(true)
    expect(app.get('[data-testid="page-title"]').text()).toBe('概览')
    expect(app.get('#desktop-tab-overview').attributes('aria-selected')).toBe('true')
    // The cached collection is shown and its plan evaluated; a silent update check ran.
    expect(harness.commandNames()).toContain('evaluate_safe')
    expect(harness.commandNames()).toContain('check_app_update')
    expect(app.find('[data-testid="gem"]').exists()).toBe(false)
  })

  it('with the game running: the assistant frame; in a match: the HUD aligned to the game', async () => {
    let app = await start({ get_hearthstone_status: () => RUNNING })
    expect(app.find('[data-testid="main-panel"]').exists()).toBe(true)
    expect(app.get('#desktop-tab-assistant').attributes('aria-selected')).toBe('true')
    app.unmount()
    wrapper = null

    app = await start({
      get_hearthstone_status: () => RUNNING,
      get_tracker_state: () => ({ in_match: true, match_generation: 3 }),
    })
    expect(app.find('[data-testid="battle-overlay"]').exists()).toBe(true)
    expect(app.find('[data-testid="frame"]').exists()).toBe(false)
    expect(sequence().slice(4, 7)).toEqual(['get_tracker_state', 'align_overlay_battle', 'show_overlay'])
  })

  it('lets go of every core event and key when unmounted', async () => {
    const app = await start()
    app.unmount()
    wrapper = null
    for (const event of ['card-data-updated', 'hs-tracker-update', 'hs-selected-deck-update', 'automation-progress'])
      expect(harness.listenerCount(event), event).toBe(0)
    for (const event of ['tray-show-dashboard', 'tray-toggle-tracker', 'tray-check-update'])
      expect(harness.listenerCount(event), event).toBe(0)
    const before = harness.calls.length
    press('F9')
    vi.advanceTimersByTime(GAME_POLL_MS * 3)
    await flushPromises()
    expect(harness.calls.length).toBe(before)
  })
})

describe('battle HUD and the gem', () => {
  it('a closed HUD stays closed for its match generation and opens by itself for the next one', async () => {
    const app = await start({
      get_hearthstone_status: () => RUNNING,
      get_tracker_state: () => ({ in_match: true, match_generation: 3 }),
    })
    const from = harness.calls.length
    await app.getComponent({ name: 'BattleOverlay' }).vm.$emit('close')
    await flushPromises()
    expect(since(from)).toContainEqual({ command: 'align_overlay_to_game', args: { expanded: false } })
    expect(app.find('[data-testid="gem"]').exists()).toBe(true)

    harness.emitFromCore('hs-tracker-update', { in_match: true, match_generation: 3 })
    await flushPromises()
    expect(app.find('[data-testid="battle-overlay"]').exists()).toBe(false)

    harness.emitFromCore('hs-tracker-update', { in_match: true, match_generation: 4 })
    await flushPromises()
    expect(app.find('[data-testid="battle-overlay"]').exists()).toBe(true)
  })

  it('collapse and Escape fold the frame into the gem; a click on the gem brings the dashboard back', async () => {
    const app = await start()
    await app.get('[data-testid="collapse"]').trigger('click')
    await flushPromises()
    expect(app.find('[data-testid="gem"]').exists()).toBe(true)
    expect(harness.calls.at(-1)?.args).toEqual({ expanded: false })

    await app.get('[data-testid="gem"]').trigger('click')
    await flushPromises()
    expect(app.find('[data-testid="frame"]').exists()).toBe(true)
    expect(app.get('[data-testid="page-title"]').text()).toBe('概览')

    const escape = press('Escape')
    await flushPromises()
    expect(escape.defaultPrevented).toBe(true)
    expect(app.find('[data-testid="gem"]').exists()).toBe(true)
  })

  it('F9 shows the window and aligns it; a right click on the gem opens the native menu', async () => {
    const app = await start()
    const from = harness.calls.length
    const f9 = press('F9')
    await flushPromises()
    expect(f9.defaultPrevented).toBe(true)
    expect(since(from)).toEqual([
      { command: 'show_overlay', args: undefined },
      { command: 'align_overlay_to_game', args: { expanded: true } },
    ])
    await app.get('[data-testid="collapse"]').trigger('click')
    await flushPromises()
    await app.get('[data-testid="gem"]').trigger('contextmenu')
    expect(harness.commandNames()).toContain('show_badge_context_menu')
  })

  it('the gem follows the game through the poll, and a poll never starts while the previous one is unanswered', async () => {
    const slow = deferred<GameWindowStatus>()
    const app = await start()
    await app.get('[data-testid="collapse"]').trigger('click')
    await flushPromises()
    harness.answer('align_overlay_to_game', () => slow.promise)
    const from = harness.calls.length
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(GAME_POLL_MS)
      await flushPromises()
    }
    expect(since(from).map((c) => c.command)).toEqual(['align_overlay_to_game'])
    slow.resolve(RUNNING)
    await flushPromises()
    vi.advanceTimersByTime(GAME_POLL_MS)
    await flushPromises()
    expect(since(from).filter((c) => c.command === 'align_overlay_to_game')).toHaveLength(2)
    expect(app.get('[data-testid="gem"]').attributes('title')).toContain('(点击或按 F9 展开，右键菜单)')
  })
})

describe('tray', () => {
  it('"tray-show-dashboard" shows the overview frame through the core; a second event while it runs is dropped', async () => {
    const app = await start()
    await app.get('#desktop-tab-history').trigger('click')
    await app.get('[data-testid="collapse"]').trigger('click')
    await flushPromises()
    const gate = deferred<null>()
    harness.answer('set_battle_overlay_active', () => gate.promise)
    const from = harness.calls.length
    harness.emitFromCore('tray-show-dashboard')
    await flushPromises()
    harness.emitFromCore('tray-show-dashboard')
    await flushPromises()
    gate.resolve(null)
    await flushPromises()
    const commands = since(from).filter((c) => c.command !== 'align_overlay_to_game' || c.args !== undefined)
    expect(commands.filter((c) => c.command === 'get_tracker_state')).toHaveLength(1)
    expect(commands.filter((c) => c.command === 'set_battle_overlay_active')).toEqual([
      { command: 'set_battle_overlay_active', args: { active: false } },
    ])
    const names = commands.map((c) => c.command)
    expect(names.lastIndexOf('show_overlay')).toBeGreaterThan(names.indexOf('set_battle_overlay_active'))
    expect(commands).toContainEqual({ command: 'align_overlay_to_game', args: { expanded: true } })
    expect(app.get('[data-testid="page-title"]').text()).toBe('概览')
  })

  it('tells the user when a tray action fails', async () => {
    const app = await start({
      set_battle_overlay_active: () => {
        throw 'Command set_battle_overlay_active is not available yet'
      },
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    harness.emitFromCore('tray-show-dashboard')
    await flushPromises()
    expect(app.get('[data-testid="toast"]').text()).toBe('托盘操作失败，请重试。')
  })
})

describe('collection loads', () => {
  it('a user refresh answered "GAME_NOT_RUNNING" shows the red toast for 3.5 s and keeps the cards', async () => {
    const app = await start({
      load_collection: () => ({ cards: [], decks: [], error: 'GAME_NOT_RUNNING: Hearthstone is not running' }),
    })
    await app.get('[data-testid="refresh"]').trigger('click')
    await flushPromises()
    const toast = app.get('[data-testid="toast"]')
    expect(toast.text()).toBe('收藏未同步，请启动炉石并进入“我的收藏”后刷新。')
    expect(toast.attributes('role')).toBe('alert')
    expect(harness.argsOf(harness.callsOf('evaluate_safe').at(-1))).toMatchObject({ cards: [CARD] })
    vi.advanceTimersByTime(TOAST_MS - 1)
    await flushPromises()
    expect(app.find('[data-testid="toast"]').exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(app.find('[data-testid="toast"]').exists()).toBe(false)
  })

  it('the same error on the automatic load at start shows no toast', async () => {
    const app = await start({
      load_collection: () => ({ cards: [], decks: [], error: 'GAME_NOT_RUNNING' }),
    })
    expect(harness.commandNames()).toContain('load_collection')
    expect(app.find('[data-testid="toast"]').exists()).toBe(false)
  })

  it('a refused reader at start shows the permission toast; a refused one on a user refresh reports the scan failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const app = await start({
      authorize_game_reader: () => {
        throw 'AUTHORIZATION_DENIED'
      },
    })
    expect(app.get('[data-testid="toast"]').text()).toBe('收藏同步失败，请允许本程序读取游戏进程后刷新重试。')
    expect(harness.commandNames()).not.toContain('load_collection')
    await app.get('#desktop-tab-assistant').trigger('click')
    await app.get('[data-testid="refresh"]').trigger('click')
    await flushPromises()
    expect(app.get('[data-testid="toast"]').text()).toBe('收藏同步失败，请停在“我的收藏”后刷新重试。')
    expect(app.get('[data-testid="main-panel"]').text()).toContain('收藏同步失败，请停在“我的收藏”后刷新重试。')
  })
})

describe('window heads', () => {
  // A real press brings a pointerdown and then a mousedown; one while the
  // view counts another button as held brings the mousedown alone. The shell
  // tells the view the button is up as each move begins, so presses after a
  // move are whole; a head that reads the mousedown starts a move either way.
  const mouse = (type: string, button: number) => new MouseEvent(type, { button, buttons: type.endsWith('down') ? 1 << button : 0, bubbles: true })
  const press = (element: Element, button = 0) => {
    element.dispatchEvent(mouse('pointerdown', button))
    element.dispatchEvent(mouse('mousedown', button))
  }
  const mouseOnly = (element: Element) => element.dispatchEvent(mouse('mousedown', 0))

  it('start the window\'s move on every press of the primary button, outside the head\'s controls', async () => {
    const app = await start({ start_drag_window: () => null })
    for (const selector of ['.page-head', '.drawer-head']) {
      const head = app.get(selector).element
      const before = harness.callsOf('start_drag_window').length
      press(head)
      for (let drag = 1; drag < 8; drag++) mouseOnly(head)
      await flushPromises()
      expect(harness.callsOf('start_drag_window').length - before, selector).toBe(8)
    }

    // The release starts nothing: a tap that is over asks for no move.
    const head = app.get('.page-head').element
    const before = harness.callsOf('start_drag_window').length
    head.dispatchEvent(mouse('pointerup', 0))
    head.dispatchEvent(mouse('mouseup', 0))
    head.dispatchEvent(mouse('click', 0))
    press(head, 2)
    press(app.get('[data-testid="lang-toggle"]').element)
    await flushPromises()
    expect(harness.callsOf('start_drag_window')).toHaveLength(before)

    // A core that cannot move the window leaves it to the shell's own move.
    harness.answer('start_drag_window', () => Promise.reject('no main window'))
    press(head)
    await flushPromises()
    expect(harness.callsOf('plugin:window|start_dragging')).toHaveLength(1)
  })
})

describe('drawer and tabs', () => {
  it('arrow keys move through the tabs and wrap; entering "packs" records the advice view once', async () => {
    const app = await start()
    const tab = (page: string) => app.get(`#desktop-tab-${page}`)
    await tab('overview').trigger('keydown', { key: 'ArrowUp' })
    await flushPromises()
    expect(tab('packs').attributes('aria-selected')).toBe('true')
    expect(document.activeElement?.id).toBe('desktop-tab-packs')
    expect(harness.callsOf('record_pack_advice_view')).toHaveLength(1)
    await tab('packs').trigger('click')
    await flushPromises()
    expect(harness.callsOf('record_pack_advice_view')).toHaveLength(1)

    await tab('packs').trigger('keydown', { key: 'ArrowDown' })
    await flushPromises()
    expect(tab('overview').attributes('aria-selected')).toBe('true')
    expect(tab('overview').attributes('tabindex')).toBe('0')
    expect(tab('packs').attributes('tabindex')).toBe('-1')
    await tab('overview').trigger('keydown', { key: 'End' })
    await flushPromises()
    expect(harness.callsOf('record_pack_advice_view')).toHaveLength(2)
  })

  it('the drawer folds to its icons and the head speaks the chosen language', async () => {
    const app = await start()
    expect(app.get('#desktop-tab-history').text()).toBe('对局记录')
    expect(app.get('.last-sync').text()).toMatch(/^最近同步：2023\/11\/1[45] \d\d:\d\d$/)
    await app.get('[data-testid="drawer-toggle"]').trigger('click')
    expect(app.get('#desktop-tab-history').text()).toBe('')
    expect(app.get('#desktop-tab-history').attributes('aria-label')).toBe('对局记录')
    expect(app.get('[data-testid="drawer-toggle"]').attributes('aria-label')).toBe('展开功能抽屉')
    await app.get('[data-testid="lang-toggle"]').trigger('click')
    expect(app.get('[data-testid="page-title"]').text()).toBe('Overview')
    expect(app.get('[data-testid="lang-toggle"]').text()).toBe('中文')
  })

  it('opens the product guide and the agreement in the system browser, and says so when it cannot', async () => {
    const app = await start({ 'plugin:opener|open_url': () => null })
    const actions = app.findAll('.drawer-actions .action')
    await actions[2].trigger('click')
    await actions[3].trigger('click')
    await flushPromises()
    expect(harness.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([
      { url: 'https://tarnwick.app' },
      { url: 'https://tarnwick.app/agreement' },
    ])
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const open = vi.spyOn(window, 'open')
    harness.answer('plugin:opener|open_url', () => {
      throw 'Not allowed to open url'
    })
    await actions[2].trigger('click')
    await flushPromises()
    expect(app.get('[data-testid="toast"]').text()).toBe('无法打开系统浏览器，请稍后重试。')
    expect(open).not.toHaveBeenCalled()
  })
})
