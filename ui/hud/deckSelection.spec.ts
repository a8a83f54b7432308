import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, type CommandHandler, type Harness } from '../bridge/harness'
import { IDLE_GAME_STATUS, type SelectedDeck, type SelectedDeckState, type TrackedCard } from '../bridge/types'
import { setPageLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import { resetUpdaterForTests } from '../update/useUpdater'
import App from '../app/App.vue'

const RUNNING = { ...IDLE_GAME_STATUS, is_running: true, width: 1280, height: 720, title: 'Hearthstone' }

// A deck of 30 cards in 18 rows: 12 pairs and 6 singles.
function deck(overrides: Partial<SelectedDeck> = {}): SelectedDeck {
  const cards: TrackedCard[] = Array.from({ length: 18 }, (_, i) => ({
    card_id: `CARD_${String(i).padStart(2, '0')}`,
    name: `卡牌 ${i}`,
    name_en: `Card ${i}`,
    cost: i % 8,
    rarity: i < 12 ? 'COMMON' : 'LEGENDARY',
    count: i < 12 ? 2 : 1,
    initial_count: i < 12 ? 2 : 1,
  }))
  return { id: '42', name: '', hero_class: 'MAGE', format: 'STANDARD', cards, ...overrides }
}

function picker(focused: boolean, chosen: SelectedDeck | null = deck(), inPicker = true): SelectedDeckState {
  return { in_deck_selection: inPicker, game_focused: focused, deck: chosen }
}

let harness: Harness
let app: VueWrapper | null = null

async function start(overrides: Record<string, CommandHandler> = {}): Promise<VueWrapper> {
  harness = createHarness({
    authorize_game_reader: () => null,
    get_cached_collection: () => ({ cards: [], decks: [], updated_at: null }),
    load_collection: () => ({ cards: [], decks: [], error: null }),
    evaluate_safe: () => ({ targets: [], total_normal_count: 0, total_golden_count: 0, total_dust: 0 }),
    start_tracker: () => null,
    get_hearthstone_status: () => ({ ...RUNNING }),
    get_tracker_state: () => ({ in_match: false, match_generation: 0 }),
    get_selected_deck_state: () => null,
    align_overlay_to_game: () => ({ ...RUNNING }),
    align_overlay_deck_selection: () => ({ ...RUNNING }),
    set_battle_overlay_active: () => null,
    set_overlay_click_through: () => null,
    update_hud_interactive_rects: () => null,
    hide_overlay: () => null,
    show_overlay: () => null,
    check_app_update: () => ({ has_update: false, current_version: '1', latest_version: '1', download_url: null, notes: null, pub_date: null }),
    get_card_pool: () => null,
    preload_card_images: () => ({}),
    get_card_image: () => null,
    get_recent_matches: () => [],
    'plugin:window|is_focused': () => false,
    ...overrides,
  })
  setBridge(harness.bridge)
  app = mount(App, { attachTo: document.body })
  await flushPromises()
  return app
}

const count = (command: string, from = 0) => harness.calls.slice(from).filter((c) => c.command === command).length
const lobby = () => app!.find('[data-testid="deck-selection-overlay"]')

async function select(state: SelectedDeckState): Promise<void> {
  harness.emitFromCore('hs-selected-deck-update', state)
  await flushPromises()
  await vi.advanceTimersByTimeAsync(20)
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] })
  resetUpdaterForTests()
  resetCardServicesForTests()
  setPageLocale('zh-CN')
  localStorage.clear()
})

afterEach(() => {
  app?.unmount()
  app = null
  setBridge(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('deck-picker HUD', () => {
  it('shows the selected deck while the game is in front: titled "已选卡组", 30 cards in 18 rows, no draw chances', async () => {
    await start()
    await select(picker(true))
    expect(lobby().exists()).toBe(true)
    expect(app!.get('[data-testid="player-tracker-title"]').text()).toBe('已选卡组')
    expect(app!.get('[data-testid="deck-count"]').text()).toBe('30')
    expect(app!.findAll('[data-testid="deck-card-tile"]')).toHaveLength(18)
    expect(app!.find('[data-testid="unknown-deck-cards"]').exists()).toBe(false)
    expect(app!.find('.deck-card-tile__chance').exists()).toBe(false)
    expect(app!.find('[data-testid="hand-section"]').exists()).toBe(false)
    expect(app!.get('[data-testid="deck-section"]').text()).toContain('卡组详情')
    const calls = harness.calls.filter((c) => !c.command.startsWith('plugin:'))
    const on = calls.findIndex((c) => c.command === 'set_battle_overlay_active' && (c.args as { active: boolean }).active)
    // The HUD turns click-through on right after the overlay flag (the
    // application aligns on its own meanwhile, and the tiles load images).
    const hud = calls.slice(on).filter((c) => c.command.startsWith('set_'))
    expect(hud.slice(0, 2).map((c) => [c.command, c.args])).toEqual([
      ['set_battle_overlay_active', { active: true }],
      ['set_overlay_click_through', { clickThrough: true }],
    ])
  })

  it('names the deck as the game does, as text', async () => {
    await start()
    await select(picker(true, deck({ name: '<b>奥术法</b>' })))
    const title = app!.get('[data-testid="player-tracker-title"]')
    expect(title.text()).toBe('<b>奥术法</b>')
    expect(title.element.children).toHaveLength(0)
  })

  it('aligns every second while the game has the focus; without it hides and stops; back in front it aligns at once', async () => {
    await start()
    await select(picker(true))
    let from = harness.calls.length
    await vi.advanceTimersByTimeAsync(3000)
    expect(count('align_overlay_deck_selection', from)).toBe(3)

    const leave = vi.fn()
    window.addEventListener('deck-card-synthetic-leave', leave)
    await select(picker(false))
    expect(count('hide_overlay', from)).toBe(1)
    expect(leave).toHaveBeenCalledTimes(1)
    window.removeEventListener('deck-card-synthetic-leave', leave)
    from = harness.calls.length
    await vi.advanceTimersByTimeAsync(3000)
    expect(count('align_overlay_deck_selection', from)).toBe(0)
    // The rectangles are still reported while the window waits hidden.
    expect(count('update_hud_interactive_rects', from)).toBeGreaterThan(0)

    // Within the same frame, long before the next tick of the timer.
    from = harness.calls.length
    await select(picker(true))
    expect(count('align_overlay_deck_selection', from)).toBeGreaterThanOrEqual(1)
  })

  it('sends the panel\'s rectangle as measured, and an empty list when it goes', async () => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const b = this.getAttribute('data-testid') === 'deck-selection-panel' ? { x: 1100.5, y: 16.25, width: 170.75, height: 400.5 } : { x: 0, y: 0, width: 0, height: 0 }
      return { ...b, left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height } as DOMRect
    })
    await start()
    await select(picker(true))
    await vi.advanceTimersByTimeAsync(1000)
    expect(harness.callsOf('update_hud_interactive_rects').at(-1)?.args).toEqual({
      rects: [{ x: 1100.5, y: 16.25, width: 170.75, height: 400.5 }],
      scale: 1,
    })
    await app!.get('[data-testid="player-tracker-close"]').trigger('click')
    await flushPromises()
    expect(lobby().exists()).toBe(false)
    expect(harness.callsOf('update_hud_interactive_rects').at(-1)?.args).toEqual({ rects: [], scale: 1 })
  })

  it('once closed, stays closed until the game leaves the deck picker', async () => {
    await start()
    await select(picker(true))
    await app!.get('[data-testid="player-tracker-close"]').trigger('click')
    await flushPromises()
    expect(lobby().exists()).toBe(false)
    await select(picker(true, deck({ id: '43' })))
    expect(lobby().exists()).toBe(false)
    await select(picker(true, null, false))
    await select(picker(true))
    expect(lobby().exists()).toBe(true)
  })

  it('a different deck makes a fresh panel and keeps the saved position', async () => {
    localStorage.setItem('tw_panel_pos_deck_selection', JSON.stringify({ x: 700, y: 40, hasCustom: true }))
    await start()
    await select(picker(true))
    await app!.get('[data-testid="player-tracker-toggle"]').trigger('click')
    expect(app!.find('[data-testid="deck-section"]').exists()).toBe(false)
    await select(picker(true, deck({ id: '43', name: '快攻' })))
    expect(app!.get('[data-testid="player-tracker-title"]').text()).toBe('快攻')
    expect(app!.find('[data-testid="deck-section"]').exists()).toBe(true)
    expect(app!.get('[data-testid="deck-selection-panel"]').attributes('style')).toContain('left: 700px')
  })
})
