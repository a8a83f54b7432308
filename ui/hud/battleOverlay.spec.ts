import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type Harness } from '../bridge/harness'
import { setPageLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import BattleOverlay from './BattleOverlay.vue'
import { handCardGeometry, pickHandCardAtCursor, type HandCursorSample } from './handGeometry'
import type { HudSnapshot } from './snapshot'
import { MIDGAME } from './testSnapshots'
import { handOf } from './testHands'

const FRAME_MS = 20
const WIDTH = 1280
const HEIGHT = 720

// Boxes the layout would give, by test id of the element or its class: the
// page's fake DOM measures nothing itself.
const BOXES: Record<string, { x: number; y: number; width: number; height: number }> = {
  'player-panel': { x: 1050.4, y: 10.6, width: 226, height: 540.2 },
  'opponent-panel': { x: 10, y: 180, width: 200, height: 300 },
  'opponent-damage': { x: 480, y: 160, width: 60, height: 26 },
  'player-damage': { x: 480, y: 540, width: 60, height: 26 },
}

let harness: Harness
let wrapper: VueWrapper | null = null
let extraBoxes: Map<Element, DOMRect>

function box(element: Element): DOMRect {
  const extra = extraBoxes.get(element)
  if (extra) return extra
  const id = element.getAttribute('data-testid') ?? ''
  const b = BOXES[id] ?? { x: 0, y: 0, width: 0, height: 0 }
  return { ...b, left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height, toJSON: () => b } as DOMRect
}

function snapshot(overrides: Partial<HudSnapshot> = {}): HudSnapshot {
  return { ...structuredClone(MIDGAME), ...overrides }
}

function core(state: HudSnapshot | null = snapshot()): Harness {
  return createHarness({
    start_tracker: () => null,
    get_tracker_state: () => state,
    align_overlay_battle: () => null,
    set_battle_overlay_active: () => null,
    set_overlay_click_through: () => null,
    update_hud_interactive_rects: () => null,
    set_overlay_drag_active: () => null,
    get_recent_matches: () => [],
    get_card_pool: () => null,
    preload_card_images: () => ({}),
    get_card_image: () => null,
  })
}

async function start(state: HudSnapshot | null = snapshot()): Promise<VueWrapper> {
  harness = core(state)
  setBridge(harness.bridge)
  wrapper = mount(BattleOverlay, { props: { standalone: true, debug: false }, attachTo: document.body })
  await flushPromises()
  await vi.advanceTimersByTimeAsync(FRAME_MS)
  return wrapper
}

const HUD_COMMANDS = new Set([
  'start_tracker',
  'get_tracker_state',
  'align_overlay_battle',
  'set_battle_overlay_active',
  'set_overlay_click_through',
  'update_hud_interactive_rects',
  'set_overlay_drag_active',
])
const hudCalls = (from = 0) => harness.calls.slice(from).filter((call) => HUD_COMMANDS.has(call.command))
const lastRects = () => harness.callsOf('update_hud_interactive_rects').at(-1)?.args

function pointer(type: string, x: number, y: number): PointerEvent {
  return new PointerEvent(type, { clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true, cancelable: true })
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'] })
  resetCardServicesForTests()
  setPageLocale('zh-CN')
  localStorage.clear()
  extraBoxes = new Map()
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    return box(this)
  })
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: WIDTH })
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: HEIGHT })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  setBridge(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('mounting and the alignment timer', () => {
  it('starts the tracker, aligns, turns the overlay on, then aligns about once a second, each time reporting the panels and badges', async () => {
    await start()
    const names = hudCalls().map((call) => call.command)
    expect(names.slice(0, 5)).toEqual([
      'start_tracker',
      'get_tracker_state',
      'align_overlay_battle',
      'set_battle_overlay_active',
      'set_overlay_click_through',
    ])
    expect(harness.callsOf('set_battle_overlay_active')[0].args).toEqual({ active: true })
    expect(harness.callsOf('set_overlay_click_through')[0].args).toEqual({ clickThrough: true })

    const from = harness.calls.length
    await vi.advanceTimersByTimeAsync(3000)
    const ticks = hudCalls(from).map((call) => call.command)
    expect(ticks.filter((name) => name === 'align_overlay_battle')).toHaveLength(3)
    // Every alignment is followed by a report before the next one.
    ticks.forEach((name, i) => {
      if (name === 'align_overlay_battle') expect(ticks.slice(i + 1)).toContain('update_hud_interactive_rects')
    })
    expect(lastRects()).toEqual({
      rects: [
        { x: 480, y: 160, width: 60, height: 26 },
        { x: 480, y: 540, width: 60, height: 26 },
        { x: 10, y: 180, width: 200, height: 300 },
        { x: 1050, y: 11, width: 226, height: 540 },
      ],
      scale: 1,
    })
  })

  it('never stacks alignments while the core is slow to answer', async () => {
    await start()
    const slow = deferred()
    harness.answer('align_overlay_battle', () => slow.promise)
    const from = harness.calls.length
    await vi.advanceTimersByTimeAsync(4000)
    expect(harness.calls.slice(from).filter((c) => c.command === 'align_overlay_battle')).toHaveLength(1)
    slow.resolve(null)
    await vi.advanceTimersByTimeAsync(1000)
    expect(harness.calls.slice(from).filter((c) => c.command === 'align_overlay_battle')).toHaveLength(2)
  })

  it('logs a failed start and keeps the default state until the first update', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    harness = core()
    harness.answer('start_tracker', () => Promise.reject('watcher failed'))
    setBridge(harness.bridge)
    wrapper = mount(BattleOverlay, { props: { standalone: true, debug: false }, attachTo: document.body })
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Failed to init tracker:', 'watcher failed')
    expect(wrapper.find('[data-testid="player-tracker"]').exists()).toBe(false)
    expect(harness.commandNames()).toContain('set_overlay_click_through')
    harness.emitFromCore('hs-tracker-update', snapshot())
    await flushPromises()
    expect(wrapper.find('[data-testid="player-tracker"]').exists()).toBe(true)
  })

  it('stops quietly when unmounted during the start, and lets go of its listener', async () => {
    harness = core()
    const state = deferred()
    harness.answer('get_tracker_state', () => state.promise)
    setBridge(harness.bridge)
    wrapper = mount(BattleOverlay, { props: { standalone: true, debug: false }, attachTo: document.body })
    await flushPromises()
    wrapper.unmount()
    wrapper = null
    state.resolve(snapshot())
    await vi.advanceTimersByTimeAsync(3000)
    expect(harness.commandNames()).toEqual(['start_tracker', 'get_tracker_state'])
    expect(harness.listenerCount('hs-tracker-update')).toBe(0)
  })
})

describe('rectangle report', () => {
  it('sends elements over 15 pixels only, and an open pool pane joins the list', async () => {
    await start()
    const strip = document.createElement('div')
    strip.className = 'hud-interactive-target'
    const pane = document.createElement('div')
    pane.className = 'hud-interactive-target'
    document.body.append(strip, pane)
    extraBoxes.set(strip, { x: 5, y: 5, width: 100, height: 15, left: 5, top: 5, right: 105, bottom: 20 } as DOMRect)
    extraBoxes.set(pane, { x: 5, y: 50, width: 100, height: 16, left: 5, top: 50, right: 105, bottom: 66 } as DOMRect)
    window.dispatchEvent(new CustomEvent('card-pool-geometry-change'))
    await vi.advanceTimersByTimeAsync(FRAME_MS)
    const rects = (lastRects() as { rects: Array<{ height: number }> }).rects
    expect(rects.map((r) => r.height)).toEqual([26, 26, 300, 540, 16])
    strip.remove()
    pane.remove()
  })

  it('hides panels and badges during the mulligan and outside a match', async () => {
    const view = await start(snapshot({ mulligan_state: { is_mulligan_active: true, is_mulligan_done: false, offered_cards: [] } }))
    expect(view.find('[data-testid="player-panel"]').exists()).toBe(false)
    expect(view.find('[data-testid="player-damage"]').exists()).toBe(false)
    harness.emitFromCore('hs-tracker-update', snapshot())
    await flushPromises()
    expect(view.find('[data-testid="player-panel"]').exists()).toBe(true)
    harness.emitFromCore('hs-tracker-update', snapshot({ in_match: false }))
    await flushPromises()
    expect(view.find('[data-testid="player-panel"]').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(FRAME_MS)
    expect(lastRects()).toEqual({ rects: [], scale: 1 })
  })
})

describe('panel positions', () => {
  const KEY = 'tw_panel_pos_player_deck_tracker'
  const style = (view: VueWrapper) => view.get('[data-testid="player-panel"]').attributes('style') ?? ''

  it('a drag tells the core, saves the spot, and a restart puts the panel back there; a double click resets it', async () => {
    let view = await start()
    const handle = view.get('[data-testid="player-tracker-handle"]')
    handle.element.dispatchEvent(pointer('pointerdown', 1100, 20))
    expect(harness.callsOf('set_overlay_drag_active').map((c) => c.args)).toEqual([{ active: true }])
    window.dispatchEvent(pointer('pointermove', 900, 60))
    window.dispatchEvent(pointer('pointerup', 900, 60))
    await flushPromises()
    expect(harness.callsOf('set_overlay_drag_active').map((c) => c.args)).toEqual([{ active: true }, { active: false }])
    // Grabbed 50 px right of the panel's left edge and 9 px below its top.
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ x: 850, y: 51, hasCustom: true })
    expect(style(view)).toContain('left: 850px')

    view.unmount()
    view = await start()
    expect(style(view)).toContain('left: 850px')
    expect(style(view)).toContain('top: 51px')

    await view.get('[data-testid="player-tracker-handle"]').trigger('dblclick')
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(style(view)).toContain('right: 0.3vw')
    expect(style(view)).toContain('top: 1.5vh')
  })

  it('a press on a title-bar button starts no drag; dragging past the edges stops inside them', async () => {
    const view = await start()
    view.get('[data-testid="player-tracker-toggle"]').element.dispatchEvent(pointer('pointerdown', 1200, 20))
    expect(harness.callsOf('set_overlay_drag_active')).toHaveLength(0)
    view.get('[data-testid="player-tracker-handle"]').element.dispatchEvent(pointer('pointerdown', 1100, 20))
    window.dispatchEvent(pointer('pointermove', 5000, 5000))
    window.dispatchEvent(pointer('pointerup', 5000, 5000))
    // 4 px inside the right edge; the panel's top 60 px stay above the bottom.
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ x: WIDTH - 226 - 4, y: HEIGHT - 60, hasCustom: true })
  })

  it.each([
    { saved: { x: 400, y: 100, hasCustom: true }, kept: true },
    { saved: { x: 300, y: 100, hasCustom: true }, kept: false },
    { saved: { x: 400, y: HEIGHT * 0.4, hasCustom: true }, kept: false },
    { saved: { x: 400, y: 100 }, kept: false },
    { saved: { x: 1200, y: 100, hasCustom: true }, kept: false },
  ])('a saved player panel at $saved is kept: $kept', async ({ saved, kept }) => {
    localStorage.setItem(KEY, JSON.stringify(saved))
    const view = await start()
    expect(localStorage.getItem(KEY) !== null).toBe(kept)
    expect(style(view)).toContain(kept ? `left: ${saved.x}px` : 'right: 0.3vw')
  })

  it('a broken saved value is left alone and F9 or Ctrl+R put both panels back', async () => {
    localStorage.setItem('tw_panel_pos_opponent_tracker', '{"x":')
    localStorage.setItem(KEY, JSON.stringify({ x: 400, y: 100, hasCustom: true }))
    const view = await start()
    expect(localStorage.getItem('tw_panel_pos_opponent_tracker')).toBe('{"x":')
    expect(view.get('[data-testid="opponent-panel"]').attributes('style')).toContain('left: 0.8vw')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', ctrlKey: true }))
    await flushPromises()
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(localStorage.getItem('tw_panel_pos_opponent_tracker')).toBeNull()
  })
})

describe('hovers from the core', () => {
  it('"hud-cursor-hover" over a tile opens its preview; "hud-cursor-leave" closes it 350 ms later', async () => {
    const view = await start()
    const tile = view.get('[data-testid="hand-section"] [data-testid="deck-card-tile"]').element
    extraBoxes.set(tile, { x: 1060, y: 200, width: 210, height: 28, left: 1060, top: 200, right: 1270, bottom: 228 } as DOMRect)
    const inner = tile.querySelector('.deck-card-tile__name')!
    document.elementFromPoint = vi.fn(() => inner)
    harness.emitFromCore('hud-cursor-hover', { x: 1100, y: 210 })
    await flushPromises()
    expect(document.querySelectorAll('[data-testid="tile-preview"]')).toHaveLength(1)
    harness.emitFromCore('hud-cursor-leave')
    await vi.advanceTimersByTimeAsync(340)
    expect(document.querySelectorAll('[data-testid="tile-preview"]')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(20)
    expect(document.querySelectorAll('[data-testid="tile-preview"]')).toHaveLength(0)
  })
})

describe('stored minions over the game\'s hand', () => {
  function sampleOn(position: number, size: number): HandCursorSample {
    const g = handCardGeometry(position, size, WIDTH, HEIGHT)
    return { x: g.x, y: g.y, width: WIDTH, height: HEIGHT, blocked: false, primary_down: false, native: null }
  }

  it('opens after the pointer rests 180 ms on CAP_805t in the game window, above the card and inside the window', async () => {
    const view = await start(snapshot({ player_hand: handOf(5, 5) }))
    harness.emitFromCore('game-hand-cursor', sampleOn(5, 5))
    await vi.advanceTimersByTimeAsync(170)
    expect(document.querySelector('[data-testid="hand-stored-minions"]')).toBeNull()
    harness.emitFromCore('game-hand-cursor', sampleOn(5, 5))
    await vi.advanceTimersByTimeAsync(20)
    const popover = document.querySelector<HTMLElement>('[data-testid="hand-stored-minions"]')!
    expect(popover.textContent).toContain('冰风雪人')
    const g = handCardGeometry(5, 5, WIDTH, HEIGHT)
    const left = parseFloat(popover.style.left)
    const top = parseFloat(popover.style.top)
    expect(left).toBeCloseTo(Math.min(WIDTH - 320 - 10, g.x + g.width / 2 + 12))
    expect(top).toBeGreaterThanOrEqual(10)
    expect(top).toBeLessThan(g.y - g.height / 2)
    // Moving off the card hides it.
    harness.emitFromCore('game-hand-cursor', { ...sampleOn(1, 5), y: 20 })
    await flushPromises()
    expect(document.querySelector('[data-testid="hand-stored-minions"]')).toBeNull()
    expect(view.exists()).toBe(true)
  })

  it('shows nothing when the pointer leaves before 180 ms, with 11 cards, or with gaps in the positions', async () => {
    await start(snapshot({ player_hand: handOf(5, 3) }))
    harness.emitFromCore('game-hand-cursor', sampleOn(3, 5))
    await vi.advanceTimersByTimeAsync(100)
    harness.emitFromCore('game-hand-cursor', { ...sampleOn(3, 5), blocked: true })
    await vi.advanceTimersByTimeAsync(500)
    expect(document.querySelector('[data-testid="hand-stored-minions"]')).toBeNull()

    const eleven = handOf(11, 3)
    expect(pickHandCardAtCursor(eleven, sampleOn(3, 11))).toBeNull()
    const gaps = handOf(3, 3).map((card, i) => ({ ...card, zone_pos: [1, 2, 4][i] }))
    expect(pickHandCardAtCursor(gaps, sampleOn(3, 3))).toBeNull()
    expect(pickHandCardAtCursor(handOf(3, 3), sampleOn(3, 3))?.card_id).toBe('CAP_805t')
  })

  it('trusts the game\'s own hover report over the geometry, and only when the hand sizes agree', () => {
    const hand = handOf(5, 2)
    const native = { card_id: 'CAP_805t', zone_position: 2, zone_size: 5, is_hand: true }
    const elsewhere = { ...sampleOn(4, 5), native }
    expect(pickHandCardAtCursor(hand, elsewhere)?.entity_id).toBe(500)
    expect(pickHandCardAtCursor(hand, { ...sampleOn(2, 5), native: { ...native, zone_size: 6 } })).toBeNull()
    expect(pickHandCardAtCursor(hand, { ...sampleOn(2, 5), native: { ...native, is_hand: false } })).toBeNull()
  })
})

describe('mulligan keep rates', () => {
  const mulligan = (ids: string[], done = false) => ({
    is_mulligan_active: true,
    is_mulligan_done: done,
    offered_cards: ids.map((card_id, i) => ({ entity_id: 10 + i, card_id, card_name: card_id, is_kept: false })),
  })

  it('asks once per class and set of offered cards; a match that ends clears the badges and drops a late answer', async () => {
    const answers: Array<(value: Response) => void> = []
    const fetchMock = vi.fn(() => new Promise<Response>((resolve) => answers.push(resolve)))
    vi.stubGlobal('fetch', fetchMock)
    const reply = () =>
      new Response(JSON.stringify({ stats: { A: { total_offered: 9, keep_rate: 0.8 }, B: { total_offered: 9, keep_rate: 0.1 } } }), {
        status: 200,
      })
    const view = await start(snapshot({ player_class: 'MAGE', mulligan_state: mulligan(['A', 'B', 'C']) }))
    expect(fetchMock).toHaveBeenCalledTimes(1)
    const url = String((fetchMock.mock.calls[0] as unknown[])[0])
    expect(url).toContain('/api/v1/mulligan/stats?player_class=MAGE&card_ids=A,CORE_A,B,CORE_B,C,CORE_C')
    // The same cards in the next snapshot ask nothing more.
    harness.emitFromCore('hs-tracker-update', snapshot({ player_class: 'MAGE', mulligan_state: mulligan(['A', 'B', 'C']) }))
    await flushPromises()
    expect(fetchMock).toHaveBeenCalledTimes(1)
    answers[0](reply())
    await flushPromises()
    expect(view.findAll('[data-testid="keep-badge"]').map((b) => b.text())).toEqual(['留牌率80%', '留牌率10%'])

    harness.emitFromCore('hs-tracker-update', snapshot({ player_class: 'MAGE', mulligan_state: mulligan(['A', 'B', 'D']) }))
    await flushPromises()
    expect(fetchMock).toHaveBeenCalledTimes(2)
    harness.emitFromCore('hs-tracker-update', snapshot({ in_match: false, player_class: 'MAGE', mulligan_state: mulligan(['A', 'B', 'D']) }))
    await flushPromises()
    expect(view.find('[data-testid="mulligan-overlay"]').exists()).toBe(false)
    answers[1](reply())
    await flushPromises()
    expect(view.find('[data-testid="keep-badge"]').exists()).toBe(false)
    vi.unstubAllGlobals()
  })

  it('asks nothing while the player\'s class is unknown', async () => {
    const fetchMock = vi.fn()
    vi.stubGlobal('fetch', fetchMock)
    await start(snapshot({ player_class: 'UNKNOWN', mulligan_state: mulligan(['A', 'B', 'C']) }))
    expect(fetchMock).not.toHaveBeenCalled()
    vi.unstubAllGlobals()
  })
})
