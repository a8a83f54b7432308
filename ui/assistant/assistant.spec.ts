import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type CommandHandler, type Harness } from '../bridge/harness'
import { IDLE_GAME_STATUS, type AutomationProgress, type DisenchantPlan, type DisenchantTarget } from '../bridge/types'
import { setLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import App from '../app/App.vue'
import { resetUpdaterForTests } from '../update/useUpdater'
import ExecutionModal from './ExecutionModal.vue'
import { PRELOAD_REST_MS, placeAssistantPreview, poolWidthFor, rowWindow, sortTargets } from './planList'
import { SEARCH_REST_MS } from './usePlanSelection'
import { ART_READY_DELAY_MS } from './useVirtualRows'

// The list's sort, counted.
vi.mock('./planList', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./planList')>()
  return { ...actual, sortTargets: vi.fn(actual.sortTargets) }
})

const RUNNING = { ...IDLE_GAME_STATUS, is_running: true, width: 1280, height: 720, title: 'Hearthstone' }
const CARDS = [
  { id: 'CS2_029', name: '火球术', cost: 4, rarity: 'Common', normal_count: 4, golden_count: 0 },
  { id: 'EX1_279', name: '炎爆术', cost: 10, rarity: 'Epic', normal_count: 3, golden_count: 1 },
]

function target(card_id: string, card_name: string, card_name_en: string, rarity: string, dust: number, extra: Partial<DisenchantTarget> = {}): DisenchantTarget {
  return {
    card_id,
    card_name,
    card_name_en,
    rarity,
    disenchant_normal: 1,
    disenchant_golden: 0,
    estimated_dust: dust,
    reason: '超出 2 张',
    is_gift_card: false,
    is_in_current_standard: true,
    ...extra,
  }
}

const TARGETS = [
  target('CS2_029', '火球术', 'Fireball', 'Common', 5),
  target('EX1_279', '炎爆术', 'Pyroblast', 'Epic', 400, { disenchant_golden: 1, is_in_current_standard: false }),
  target('EX1_277', '奥术飞弹', 'Arcane Missiles', 'Common', 5),
  target('CS2_032', '烈焰风暴', 'Flamestrike', 'Rare', 20),
]
const PLAN: DisenchantPlan = { targets: TARGETS, total_normal_count: 4, total_golden_count: 1, total_dust: 430 }

let harness: Harness
let wrapper: VueWrapper | null = null

async function start(overrides: Record<string, CommandHandler> = {}): Promise<VueWrapper> {
  harness = createHarness({
    authorize_game_reader: () => null,
    get_cached_collection: () => ({ cards: CARDS, decks: [{ card_ids: ['CS2_029'] }], updated_at: 1_700_000_000 }),
    start_tracker: () => null,
    get_hearthstone_status: () => RUNNING,
    get_tracker_state: () => ({ in_match: false, match_generation: 0 }),
    align_overlay_to_game: () => RUNNING,
    show_overlay: () => null,
    get_selected_deck_state: () => ({ in_deck_selection: false, game_focused: false, deck: null }),
    load_collection: () => ({ cards: CARDS, decks: [{ card_ids: ['CS2_029'] }], error: null }),
    evaluate_safe: () => PLAN,
    evaluate_aggressive: () => PLAN,
    check_app_update: () => ({ has_update: false, current_version: '0.2.72', latest_version: '0.2.72', download_url: null, notes: null, pub_date: null }),
    preload_card_images: () => ({}),
    get_card_pool: () => null,
    prepare_desktop_card_preview: () => true,
    show_desktop_card_preview: () => null,
    hide_desktop_card_preview: () => null,
    start_disenchant: () => null,
    advance_assist: () => null,
    skip_assist: () => null,
    cancel_disenchant: () => null,
    ...overrides,
  })
  setBridge(harness.bridge)
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const names = (app: VueWrapper) => app.findAll('[data-testid="target-row"] .name').map((row) => row.text().replace('★', ''))
const selectedRows = (app: VueWrapper) => app.findAll('[data-testid="target-row"].selected').map((row) => row.attributes('data-card-id'))

function press(key: string, on: EventTarget = window): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  on.dispatchEvent(event)
  return event
}

function progress(step: number, waiting: boolean): AutomationProgress {
  return {
    is_active: true,
    current_step: step,
    total_steps: 2,
    current_card_name: '炎爆术',
    current_card_name_en: 'Pyroblast',
    gained_dust: 400,
    is_paused: false,
    log_message: '第 1/2 张：已复制卡名【炎爆术】到剪贴板！',
    mode: 'assist',
    is_waiting_user_confirm: waiting,
  }
}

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

describe('assistant panel', () => {
  it('evaluates the safe plan on opening and the aggressive one from its tab, and lists targets by dust', async () => {
    const app = await start()
    expect(harness.argsOf(harness.callsOf('evaluate_safe').at(-1))).toEqual({
      cards: CARDS,
      config: { preference: 'PreferNormal', keep_wild_cards: true },
      planDigest: '',
    })
    expect(names(app)).toEqual(['炎爆术', '烈焰风暴', '火球术', '奥术飞弹'])

    await app.get('[data-testid="tab-aggressive"]').trigger('click')
    await flushPromises()
    expect(harness.argsOf(harness.callsOf('evaluate_aggressive').at(-1))).toEqual({
      cards: CARDS,
      decks: [{ card_ids: ['CS2_029'] }],
      config: { keep_deck_cards: true, rarities: ['Legendary', 'Epic', 'Rare', 'Common'], wild_only: false },
      planDigest: '',
    })
    expect(app.text()).toContain('(已保护 1 套现有卡组)')
    await app.get('[data-testid="keep-decks"]').setValue(false)
    await flushPromises()
    expect((harness.callsOf('evaluate_aggressive').at(-1)!.args as { config: { keep_deck_cards: boolean } }).config.keep_deck_cards).toBe(false)
  })

  it('sorts a plan once: leaving the page and coming back shows its sorted list again without sorting it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    // One plan object, as the core's answer stays while nothing changes.
    const plan = { ...PLAN, targets: [...TARGETS] }
    const app = await start({ evaluate_safe: () => plan })
    const sorts = () => vi.mocked(sortTargets).mock.calls.filter(([targets]) => targets === plan.targets).length
    expect(names(app)).toEqual(['炎爆术', '烈焰风暴', '火球术', '奥术飞弹'])
    expect(sorts()).toBe(1)
    for (const page of ['radar', 'assistant', 'packs', 'assistant']) {
      await app.get(`#desktop-tab-${page}`).trigger('click')
      await flushPromises()
    }
    expect(names(app)).toEqual(['炎爆术', '烈焰风暴', '火球术', '奥术飞弹'])
    expect(sorts()).toBe(1)
  })

  it('names the plan it holds on each switch and keeps it when the core answers it unchanged', async () => {
    // The core's answers as the strategies give them: each plan with its
    // digest, and word of no change when the page names that digest.
    const safe = { ...PLAN, targets: [...TARGETS], plan_digest: 'd-safe' }
    const aggressive = { ...PLAN, targets: TARGETS.slice(1), plan_digest: 'd-aggressive' }
    const changed = { ...PLAN, targets: TARGETS.slice(2), plan_digest: 'd-changed' }
    let aggressiveNow = aggressive
    const answer = (plan: () => DisenchantPlan) => (args: unknown) => {
      const digest = (args as { planDigest: string }).planDigest
      return digest === plan().plan_digest ? { unchanged: true, plan_digest: digest } : plan()
    }
    const app = await start({ evaluate_safe: answer(() => safe), evaluate_aggressive: answer(() => aggressiveNow) })
    const sorts = (targets: DisenchantTarget[]) => vi.mocked(sortTargets).mock.calls.filter(([sorted]) => sorted === targets).length
    const digests = (command: string) => harness.callsOf(command).map((call) => (call.args as { planDigest: string }).planDigest)
    const atStart = digests('evaluate_safe').length
    for (const tab of ['aggressive', 'safe', 'aggressive', 'safe']) {
      await app.get(`[data-testid="tab-${tab}"]`).trigger('click')
      await flushPromises()
    }
    expect(digests('evaluate_safe').slice(atStart)).toEqual(['d-safe', 'd-safe'])
    expect(digests('evaluate_aggressive')).toEqual(['', 'd-aggressive'])
    expect(names(app)).toEqual(['炎爆术', '烈焰风暴', '火球术', '奥术飞弹'])
    expect([sorts(safe.targets), sorts(aggressive.targets)]).toEqual([1, 1])

    // A plan that did change comes whole and is shown.
    aggressiveNow = changed
    await app.get('[data-testid="tab-aggressive"]').trigger('click')
    await flushPromises()
    expect(digests('evaluate_aggressive').at(-1)).toBe('d-aggressive')
    expect(names(app)).toEqual(['烈焰风暴', '奥术飞弹'])
  })

  it('search filters and empties the selection; select-all acts on the filtered rows only', async () => {
    const app = await start()
    await app.get('[data-testid="select-all"]').trigger('click')
    expect(selectedRows(app)).toHaveLength(4)
    // The list follows the search once the keys have rested.
    await app.get('[data-testid="search"]').setValue('  FI')
    await vi.advanceTimersByTimeAsync(SEARCH_REST_MS - 1)
    await app.get('[data-testid="search"]').setValue('  FIRE ')
    await vi.advanceTimersByTimeAsync(SEARCH_REST_MS - 1)
    expect(names(app)).toHaveLength(4)
    expect(selectedRows(app)).toHaveLength(4)
    await vi.advanceTimersByTimeAsync(1)
    expect(names(app)).toEqual(['火球术'])
    expect(app.get('[data-testid="selection-count"]').text()).toContain('0 / 4 张')

    await app.get('[data-testid="search"]').setValue('f')
    await vi.advanceTimersByTimeAsync(SEARCH_REST_MS)
    expect(names(app)).toEqual(['烈焰风暴', '火球术'])
    await app.get('[data-testid="select-all"]').trigger('click')
    expect(selectedRows(app)).toEqual(['CS2_032', 'CS2_029'])
    // The plan the wizard gets holds the selected, filtered rows in list order.
    await app.get('[data-testid="start-assist"]').trigger('click')
    await flushPromises()
    expect(app.get('[data-testid="wizard-confirm"]').text()).toContain('+25')
    await app.get('[data-testid="wizard-confirm"] .secondary').trigger('click')
    await flushPromises()

    // Select all pressed before the keys have rested selects what the
    // search asks for.
    await app.get('[data-testid="search"]').setValue('飞弹')
    await app.get('[data-testid="select-all"]').trigger('click')
    expect(selectedRows(app)).toEqual(['EX1_277'])
    await app.get('[data-testid="select-all"]').trigger('click')
    expect(selectedRows(app)).toEqual([])
    // A selection survives a scroll of the list.
    await app.get('[data-testid="select-all"]').trigger('click')
    await app.get('[data-testid="target-list"]').trigger('scroll')
    expect(selectedRows(app)).toEqual(['EX1_277'])
  })

  it('a search draws its rows into the rows already drawn, in list order', async () => {
    // A new list changes what the drawn rows show rather than making new
    // rows: a keystroke costs a few changed texts, not a list built anew.
    const app = await start()
    const drawn = app.findAll('[data-testid="target-row"]').map((row) => row.element)
    await app.get('[data-testid="search"]').setValue('f')
    await vi.advanceTimersByTimeAsync(SEARCH_REST_MS)
    const rows = app.findAll('[data-testid="target-row"]')
    expect(rows.map((row) => row.attributes('data-card-id'))).toEqual(['CS2_032', 'CS2_029'])
    expect(names(app)).toEqual(['烈焰风暴', '火球术'])
    rows.forEach((row, at) => expect(row.element).toBe(drawn[at]))
  })

  it('fetches the rows\' large pictures once the list has rested, not for every key of a search', async () => {
    // Each key would otherwise fetch a screenful of large pictures that the
    // next key throws away.
    const large: string[][] = []
    const app = await start({
      preload_card_images: (args) => {
        const { cardIds, resolution } = args as { cardIds: string[]; resolution: string }
        if (resolution === '512x') large.push(cardIds)
        return {}
      },
    })
    await vi.advanceTimersByTimeAsync(ART_READY_DELAY_MS + PRELOAD_REST_MS)
    expect(large).toEqual([['EX1_279', 'CS2_032', 'CS2_029', 'EX1_277']])
    large.length = 0
    for (const text of ['f', 'fi', 'fir']) {
      await app.get('[data-testid="search"]').setValue(text)
      await vi.advanceTimersByTimeAsync(SEARCH_REST_MS + 10)
    }
    expect(names(app)).toEqual(['火球术'])
    expect(large).toEqual([])
    await vi.advanceTimersByTimeAsync(ART_READY_DELAY_MS + PRELOAD_REST_MS)
    expect(large).toEqual([['CS2_029']])
  })

  it('the filter popover narrows by rarity, format and finish and its reset clears them', async () => {
    const app = await start()
    await app.get('[data-testid="filter-button"]').trigger('click')
    await app.get('[data-testid="rarity-Common"]').trigger('click')
    expect(names(app)).toEqual(['火球术', '奥术飞弹'])
    await app.get('[data-testid="rarity-Common"]').trigger('click')
    await app.get('[data-testid="format-wild"]').trigger('click')
    expect(names(app)).toEqual(['炎爆术'])
    await app.get('[data-testid="format-standard"]').trigger('click')
    await app.get('[data-testid="finish-golden"]').trigger('click')
    expect(names(app)).toEqual([])
    expect(app.get('[data-testid="no-cards"]').text()).toBe('当前策略下无可分解卡牌')
    await app.get('[data-testid="filter-reset"]').trigger('click')
    expect(names(app)).toHaveLength(4)
    // A press inside keeps it open; one outside closes it, from the mouse
    // event alone (a press while another button is held brings no pointer
    // event).
    await app.get('[data-testid="filter-popover"]').trigger('mousedown')
    expect(app.find('[data-testid="filter-popover"]').exists()).toBe(true)
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(app.find('[data-testid="filter-popover"]').exists()).toBe(false)
  })

  it('a hover of 280 ms shows the desktop preview with the row rectangle and a rising token; a shorter one shows nothing', async () => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const index = this.getAttribute('data-card-id') === 'CS2_029' ? 2 : 0
      return { x: 200, y: 100 + index * 46, width: 600, height: 40, top: 100 + index * 46, left: 200, right: 800, bottom: 140 + index * 46, toJSON() {} } as DOMRect
    })
    const app = await start()
    const rows = app.findAll('[data-testid="target-row"]')
    await rows[0].trigger('mouseenter', { clientX: 300, clientY: 110 })
    await vi.advanceTimersByTimeAsync(279)
    await rows[0].trigger('mouseleave', { relatedTarget: document.body })
    await vi.advanceTimersByTimeAsync(500)
    expect(harness.callsOf('show_desktop_card_preview')).toHaveLength(0)

    await rows[2].trigger('mouseenter', { clientX: 310, clientY: 205 })
    await vi.advanceTimersByTimeAsync(280)
    await flushPromises()
    const first = harness.callsOf('show_desktop_card_preview')
    expect(first).toHaveLength(1)
    const args = first[0].args as { token: number; source: unknown; content: { target: DisenchantTarget; cost: number; locale: string; format: string }; cursorX: number }
    expect(args.source).toEqual({ x: 200, y: 192, width: 600, height: 40 })
    expect(args.content).toMatchObject({ cost: 4, locale: 'zh-CN', format: 'STANDARD', pool: null })
    expect(args.content.target.card_id).toBe('CS2_029')
    expect(args.cursorX).toBe(310)

    await rows[0].trigger('mouseenter', { clientX: 300, clientY: 110 })
    await vi.advanceTimersByTimeAsync(280)
    await flushPromises()
    const second = harness.callsOf('show_desktop_card_preview')[1].args as { token: number; content: { format: string } }
    expect(second.token).toBeGreaterThan(args.token)
    expect(second.content.format).toBe('WILD')
    const hide = harness.callsOf('hide_desktop_card_preview')[0].args as { token: number }
    expect(hide.token).toBeGreaterThan(args.token)
    expect(second.token).toBeGreaterThan(hide.token)
  })

  it('after the core hid its preview, the same row shows nothing until another row was hovered; without it the page draws the preview', async () => {
    let app = await start()
    const rows = () => app.findAll('[data-testid="target-row"]')
    const hover = async (at: number) => {
      await rows()[at].trigger('mouseenter', { clientX: 300, clientY: 110 })
      await vi.advanceTimersByTimeAsync(280)
      await flushPromises()
    }
    await hover(0)
    await rows()[0].trigger('mouseleave', { relatedTarget: document.body })
    await hover(0)
    expect(harness.callsOf('show_desktop_card_preview')).toHaveLength(1)
    await hover(1)
    await hover(0)
    expect(harness.callsOf('show_desktop_card_preview').map((c) => (c.args as { content: { target: DisenchantTarget } }).content.target.card_id)).toEqual([
      'EX1_279',
      'CS2_032',
      'EX1_279',
    ])
    // The core's close of the current preview makes the card hoverable again.
    const token = (harness.callsOf('show_desktop_card_preview')[2].args as { token: number }).token
    harness.emitFromCore('desktop-preview-closed', token)
    await hover(0)
    expect(harness.callsOf('show_desktop_card_preview')).toHaveLength(4)
    app.unmount()

    vi.spyOn(console, 'error').mockImplementation(() => {})
    app = await start({ prepare_desktop_card_preview: () => { throw 'no preview window' } })
    await hover(0)
    const inPage = () => document.body.querySelector('[data-testid="in-page-preview"]')
    expect(inPage()).not.toBeNull()
    // Into the preview and back onto the row: it stays; out of the row: it goes.
    await rows()[0].trigger('mouseleave', { relatedTarget: inPage() })
    inPage()!.dispatchEvent(new MouseEvent('mouseleave', { relatedTarget: rows()[0].element }))
    await flushPromises()
    expect(inPage()).not.toBeNull()
    inPage()!.dispatchEvent(new MouseEvent('mouseleave', { relatedTarget: document.body }))
    await flushPromises()
    expect(inPage()).toBeNull()
    expect(harness.callsOf('show_desktop_card_preview')).toHaveLength(0)
  })

  it('copy puts the name on the clipboard and toasts it, in both locales', async () => {
    const app = await start()
    await app.findAll('[data-testid="copy-name"]')[0].trigger('click')
    await flushPromises()
    expect(await navigator.clipboard.readText()).toBe('炎爆术')
    expect(app.get('[data-testid="toast"]').text()).toContain('已复制卡名【炎爆术】到剪贴板！')

    await app.get('[data-testid="lang-toggle"]').trigger('click')
    await app.findAll('[data-testid="copy-name"]')[0].trigger('click')
    await flushPromises()
    expect(await navigator.clipboard.readText()).toBe('Pyroblast')
    // One toast, in the page's language: no Chinese line replaces it.
    expect(app.get('[data-testid="toast"]').text()).toBe('Copied "Pyroblast" to clipboard! Press Ctrl+V in Hearthstone search to filter.')
  })
})

describe('wizard', () => {
  it('confirm starts the assistant; progress follows the core; Space, S and Escape drive it', async () => {
    const started = deferred<null>()
    const app = await start({ start_disenchant: () => started.promise })
    await app.findAll('[data-testid="target-row"]')[0].trigger('click')
    await app.findAll('[data-testid="target-row"]')[1].trigger('click')
    await app.get('[data-testid="start-assist"]').trigger('click')
    await flushPromises()
    await app.get('[data-testid="wizard-start"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('start_disenchant')[0].args).toEqual({
      plan: { targets: [TARGETS[1], TARGETS[3]], total_normal_count: 2, total_golden_count: 1, total_dust: 420 },
      refundDeadline: null,
      mode: 'assist',
      lang: 'zhCN',
    })
    expect(app.get('[data-testid="wizard-progress"]').text()).toBe('进度: 0 / 2 种')
    started.resolve(null)

    harness.emitFromCore('automation-progress', progress(1, true))
    await flushPromises()
    expect(app.get('[data-testid="wizard-progress"]').text()).toBe('进度: 1 / 2 种')
    expect(app.get('[data-testid="wizard-card-name"]').text()).toBe('炎爆术')

    expect(press(' ').defaultPrevented).toBe(true)
    press('S')
    // A key on a focused button presses the button, not the shortcut.
    press(' ', app.get('[data-testid="wizard-skip"]').element)
    await flushPromises()
    expect(harness.callsOf('advance_assist')).toHaveLength(1)
    expect(harness.callsOf('skip_assist')).toHaveLength(1)

    press('Escape')
    await flushPromises()
    expect(harness.callsOf('cancel_disenchant')).toHaveLength(1)
    expect(app.find('[data-testid="execution-modal"]').exists()).toBe(false)
    // The frame stays expanded: Escape went only to the dialog.
    expect(app.find('[data-testid="frame"]').exists()).toBe(true)
  })

  it('a refund plan past its deadline disables the start within a second; an early stop says so', async () => {
    vi.useRealTimers()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
    vi.setSystemTime(new Date('2025-03-01T10:00:00Z'))
    const deadline = Math.floor(Date.now() / 1000) + 1
    const idle = { ...progress(0, false), is_active: false, log_message: '', gained_dust: 0 }
    const modal = mount(ExecutionModal, {
      props: { show: true, plan: { ...PLAN, refund_deadline: deadline, refund_warning: '退款将于今日截止' }, progress: idle, mode: 'assist' },
      attachTo: document.body,
    })
    expect(modal.get('[data-testid="wizard-start"]').attributes('disabled')).toBeUndefined()
    expect(modal.text()).toContain('退款将于今日截止')
    await vi.advanceTimersByTimeAsync(2000)
    expect(modal.get('[data-testid="wizard-start"]').attributes('disabled')).toBeDefined()
    expect(modal.get('[data-testid="wizard-expired"]').text()).toBe('退款期限已截止，请刷新建议。')

    await modal.setProps({ progress: { ...idle, current_step: 1, log_message: '已取消' } })
    expect(modal.get('[data-testid="wizard-finished"]').text()).toContain('向导已停止')
    await modal.setProps({ progress: { ...idle, current_step: 2, log_message: '完成' } })
    expect(modal.get('[data-testid="wizard-finished"]').text()).toContain('分解流程已圆满完成！')
    modal.unmount()
  })
})

describe('placement and virtual rows', () => {
  it('places the in-page preview with the widest pool pane that fits', () => {
    const cases = [
      { p: { x: 100, y: 50 }, W: 700, H: 600, q: 650, pool: 440, left: 101 },
      { p: { x: 300, y: 50 }, W: 700, H: 600, q: 650, pool: 230, left: 301 },
      { p: { x: 500, y: 50 }, W: 700, H: 600, q: 650, pool: 0, left: 501 },
      { p: { x: 100, y: 50 }, W: 1600, H: 600, q: 440, pool: 440, left: 101 },
      { p: { x: 100, y: 50 }, W: 1600, H: 600, q: 0, pool: 0, left: 101 },
    ]
    for (const c of cases) {
      const placed = placeAssistantPreview(c.p, c.W, c.H, c.q)
      expect([placed.poolWidth, placed.left], JSON.stringify(c)).toEqual([c.pool, c.left])
      expect(placed.left + placed.width + (placed.poolWidth ? placed.poolWidth + 12 : 0)).toBeLessThanOrEqual(c.W - 12)
    }
    // Near the bottom the card is lifted to stay inside the space.
    const low = placeAssistantPreview({ x: 10, y: 590 }, 1600, 600, 0)
    expect([low.width, low.height, low.top, low.maxHeight]).toEqual([240, 336, 264, 336])
    expect([1, 2, 3, 9].map(poolWidthFor)).toEqual([230, 440, 650, 650])
  })

  it('draws the visible rows with three rows of overscan each side', () => {
    expect(rowWindow(1000, 0, 460, 40, 6)).toEqual({ first: 0, count: 16, offset: 0, fullHeight: 45994 })
    expect(rowWindow(1000, 4600, 460, 40, 6)).toEqual({ first: 97, count: 16, offset: 97 * 46, fullHeight: 45994 })
    expect(rowWindow(20, 10_000, 460, 40, 6).first).toBe(4)
    expect(rowWindow(0, 0, 460, 40, 6)).toEqual({ first: 0, count: 0, offset: 0, fullHeight: 0 })
  })
})
