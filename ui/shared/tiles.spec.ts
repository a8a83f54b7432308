import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { WINDOW_EVENTS } from '../bridge/events'
import { createHarness, deferred, type Harness } from '../bridge/harness'
import type { CardPoolResponse } from '../bridge/types'
import { setPageLocale } from '../boot/i18n'
import { bannerPicture, resetCardServicesForTests } from '../services'
import ClassIcon from './ClassIcon.vue'
import DeckCardTile, { type TileCard } from './DeckCardTile.vue'
import { DRAW_CHANCE } from './drawChance'
import LazyCardBanner from './LazyCardBanner.vue'
import { placeTilePreview, tilePoolWidth } from './placeTilePreview'

let harness: Harness
const mounted: VueWrapper[] = []

function pool(cardId: string, size: number): CardPoolResponse {
  return {
    card_id: cardId,
    title: '衍生物',
    pool_type: 'token',
    cards: Array.from({ length: size }, (_, i) => ({ card_id: `${cardId}t${i}`, name: `衍生 ${i}`, cost: i })),
    context_dependent: false,
  }
}

function card(overrides: Partial<TileCard> = {}): TileCard {
  return { card_id: 'CORE_CS2_029', name: '火球术', cost: 4, rarity: 'COMMON', count: 2, initial_count: 2, ...overrides }
}

function mountTile(props: Record<string, unknown>): VueWrapper {
  const wrapper = mount(DeckCardTile, {
    props: props as never,
    attachTo: document.body,
    global: { provide: { [DRAW_CHANCE as symbol]: () => '25%' } },
  })
  mounted.push(wrapper)
  return wrapper
}

function uidOf(wrapper: VueWrapper): string {
  return wrapper.get('[data-testid="deck-card-tile"]').attributes('data-tile-uid') ?? ''
}

function hover(tileUid: string, inPool = false): void {
  const rect = { left: 600, top: 200, right: 840, bottom: 228 }
  window.dispatchEvent(new CustomEvent(WINDOW_EVENTS.syntheticHover, { detail: { tileUid, rect, inPool } }))
}

beforeEach(() => {
  resetCardServicesForTests()
  setPageLocale('zh-CN')
  harness = createHarness({
    get_card_image: () => null,
    preload_card_images: () => ({}),
    get_card_pool: (args) => {
      const id = (args as { cardId: string }).cardId
      return id.startsWith('TSC_') ? pool(id, 3) : null
    },
  })
  setBridge(harness.bridge)
})

afterEach(() => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  setBridge(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('DeckCardTile appearance', () => {
  it('shows a star for a single legendary and a dimmed, struck-through chip at count 0', () => {
    const one = mountTile({ card: card({ rarity: 'Legendary', count: 1, initial_count: 1 }) })
    expect(one.find('[data-testid="tile-star"]').text()).toBe('★')
    expect(one.find('[data-testid="tile-count"]').exists()).toBe(false)
    expect(one.get('[data-testid="deck-card-tile"]').classes()).toContain('deck-card-tile--legendary')

    const none = mountTile({ card: card({ rarity: 'LEGENDARY', count: 0, initial_count: 1 }), showChance: true })
    expect(none.find('[data-testid="tile-star"]').exists()).toBe(false)
    expect(none.get('[data-testid="tile-count"]').text()).toBe('0')
    expect(none.get('[data-testid="deck-card-tile"]').classes()).toContain('deck-card-tile--spent')
    expect(none.find('.deck-card-tile__chance').exists()).toBe(false)
  })

  it('retries the art strip once in the other locale, then drops it', async () => {
    const tile = mountTile({ card: card() })
    expect(tile.get('.deck-card-tile__art').attributes('src')).toContain('/zhCN/256x/CORE_CS2_029')
    await tile.get('.deck-card-tile__art').trigger('error')
    expect(tile.get('.deck-card-tile__art').attributes('src')).toContain('/enUS/256x/CORE_CS2_029')
    await tile.get('.deck-card-tile__art').trigger('error')
    expect(tile.find('.deck-card-tile__art').exists()).toBe(false)
  })

  it('names the card in English only when the page is English and the name is there', async () => {
    const tile = mountTile({ card: card({ name_en: 'Fireball' }), handCard: { entity_id: 12, card_id: 'CORE_CS2_029', zone_pos: 3 } })
    expect(tile.get('.deck-card-tile__name').text()).toBe('火球术')
    expect(tile.get('.deck-card-tile__hand').text()).toBe('#3')
    expect(tile.get('[data-testid="deck-card-tile"]').attributes('data-hand-entity-id')).toBe('12')
    setPageLocale('en-US')
    await flushPromises()
    expect(tile.get('.deck-card-tile__name').text()).toBe('Fireball')
    expect(tile.get('.deck-card-tile__cost').attributes('title')).toBe('4 Mana')
  })
})

describe('DeckCardTile hover', () => {
  it('hovering tile B closes the preview of tile A at once', async () => {
    const a = mountTile({ card: card({ card_id: 'CORE_CS2_029' }) })
    const b = mountTile({ card: card({ card_id: 'CORE_EX1_012', name: '血法师' }) })
    hover(uidOf(a))
    await flushPromises()
    expect(document.querySelectorAll('[data-testid="tile-preview"]')).toHaveLength(1)
    expect(document.querySelector('[data-testid="tile-preview"] img')?.getAttribute('src')).toContain('/512x/CORE_CS2_029')
    hover(uidOf(b))
    await flushPromises()
    const previews = document.querySelectorAll('[data-testid="tile-preview"]')
    expect(previews).toHaveLength(1)
    expect(previews[0].querySelector('img')?.getAttribute('src')).toContain('CORE_EX1_012')
  })

  it('keeps the preview open when the pointer reaches the pool pane within 350 ms, closes it otherwise', async () => {
    vi.useFakeTimers()
    const tile = mountTile({ card: card({ card_id: 'TSC_026', name: '海洋卡' }) })
    hover(uidOf(tile))
    await flushPromises()
    const pane = document.querySelector(`.card-pool-preview[data-pool-owner="${uidOf(tile)}"]`)
    expect(pane).not.toBeNull()
    expect(pane?.querySelectorAll('[data-pool-card-id]')).toHaveLength(3)
    expect(tile.find('[data-testid="pool-badge"]').exists()).toBe(true)

    window.dispatchEvent(new CustomEvent(WINDOW_EVENTS.syntheticLeave))
    vi.advanceTimersByTime(200)
    pane?.dispatchEvent(new MouseEvent('mouseenter'))
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(document.querySelector('[data-testid="tile-preview"]')).not.toBeNull()

    pane?.dispatchEvent(new MouseEvent('mouseleave'))
    vi.advanceTimersByTime(349)
    await flushPromises()
    expect(document.querySelector('[data-testid="tile-preview"]')).not.toBeNull()
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(document.querySelector('[data-testid="tile-preview"]')).toBeNull()
  })

  it('falls back from 512x to 256x to a text card', async () => {
    const tile = mountTile({ card: card({ count: 1, initial_count: 2 }) })
    hover(uidOf(tile))
    await flushPromises()
    const image = () => document.querySelector('[data-testid="tile-preview"] img') as HTMLImageElement | null
    image()?.dispatchEvent(new Event('error'))
    await flushPromises()
    expect(image()?.getAttribute('src')).toContain('/256x/')
    image()?.dispatchEvent(new Event('error'))
    await flushPromises()
    const text = document.querySelector('[data-testid="tile-preview-text"]')?.textContent ?? ''
    expect(text).toContain('ID: CORE_CS2_029')
    expect(text).toContain('卡牌品质 / 颜色: COMMON')
    expect(text).toContain('1 / 2')
  })

  it('a CAP_805t tile whose stored cards were not recorded shows "内容未记录" in its pane', async () => {
    const tile = mountTile({
      card: card({ card_id: 'CAP_805t', name: '灵质', rarity: 'RARE', count: 1 }),
      handCard: { entity_id: 40, card_id: 'CAP_805t', zone_pos: 2, stored_cards: null },
    })
    expect(tile.find('[data-testid="pool-badge"]').exists()).toBe(true)
    hover(uidOf(tile))
    await flushPromises()
    const pane = document.querySelector('[data-testid="tile-pool-pane"]')
    expect(pane?.textContent).toContain('内容未记录')
    expect(pane?.textContent).toContain('手牌第 2 张')
    expect(harness.callsOf('get_card_pool')).toHaveLength(0)
  })

  it('closes at once on window blur and on a scroll outside a pool list', async () => {
    const tile = mountTile({ card: card() })
    hover(uidOf(tile))
    await flushPromises()
    window.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(document.querySelector('[data-testid="tile-preview"]')).toBeNull()
    hover(uidOf(tile))
    await flushPromises()
    document.body.dispatchEvent(new Event('scroll'))
    await flushPromises()
    expect(document.querySelector('[data-testid="tile-preview"]')).toBeNull()
  })
})

describe('placeTilePreview', () => {
  it.each([
    // anchor, window, pool, asked width -> card left, pool left
    ['room on the left, no pool', { left: 600, top: 200, right: 840, bottom: 228 }, 1280, 800, false, 430, 320, 0],
    ['no room on the left, no pool', { left: 100, top: 200, right: 340, bottom: 228 }, 1280, 800, false, 430, 350, 0],
    ['pool to the left of the card', { left: 1000, top: 200, right: 1240, bottom: 228 }, 1280, 800, true, 440, 720, 270],
    ['pool moves right with the card', { left: 300, top: 200, right: 540, bottom: 228 }, 1600, 800, true, 440, 550, 830],
    ['right edge, four-card pool fits nowhere', { left: 1030, top: 200, right: 1270, bottom: 228 }, 1280, 800, true, 860, 750, 10],
  ])('%s', (_name, anchor, width, height, withPool, asked, left, poolLeft) => {
    const placed = placeTilePreview(anchor, width, height, withPool, asked)
    expect(placed.width).toBe(270)
    expect(placed.height).toBe(392)
    expect(placed.top).toBe(180)
    expect(placed.left).toBe(left)
    if (withPool) expect(placed.poolLeft).toBe(poolLeft)
    expect(placed.poolMaxHeight).toBe(height - 180 - 10)
  })

  it('keeps a small window inside its edges', () => {
    const placed = placeTilePreview({ left: 5, top: 2, right: 150, bottom: 30 }, 300, 320, false, 430)
    expect(placed.width).toBe(200)
    expect(placed.top).toBe(10)
    expect(placed.left).toBeGreaterThanOrEqual(10)
    expect(placed.left + placed.width).toBeLessThanOrEqual(290)
  })

  it('asks for pool pane widths by pool size', () => {
    expect([0, 1, 2, 3, 4].map((n) => tilePoolWidth('X', n, 1920))).toEqual([430, 230, 440, 650, 860])
    expect(tilePoolWidth('X', 9, 1920)).toBe(680)
    expect(tilePoolWidth('X', 9, 800)).toBe(500)
    expect(tilePoolWidth('CAP_805t', 9, 1920)).toBe(320)
  })
})

describe('ClassIcon', () => {
  it.each([
    ['萨满', 'SHAMAN'],
    ['Death Knight', 'DEATHKNIGHT'],
    ['demon_hunter', 'DEMONHUNTER'],
    ['  盗贼 ', 'ROGUE'],
  ])('%s shows the %s portrait', (input, name) => {
    const icon = mount(ClassIcon, { props: { heroClass: input } })
    expect(icon.get('img').attributes('src')).toContain(`${name}`)
    expect(icon.get('.class-icon__emblem').attributes('title')).toBe(name)
  })

  it('draws a grey "?" for a value that is no class, and an emblem when the portrait breaks', async () => {
    const neutral = mount(ClassIcon, { props: { heroClass: 'NEUTRAL', showLabel: true, size: 'lg' } })
    expect(neutral.find('img').exists()).toBe(false)
    expect(neutral.get('.class-icon__unknown').text()).toBe('?')
    expect(neutral.get('[data-testid="class-icon-drawn"]').attributes('style')).toContain('#9ca3af')
    expect(neutral.get('.class-icon__emblem').attributes('style')).toContain('40px')

    const broken = mount(ClassIcon, { props: { heroClass: 'MAGE', showLabel: true } })
    await broken.get('img').trigger('error')
    expect(broken.find('img').exists()).toBe(false)
    expect(broken.find('[data-testid="class-icon-drawn"] svg').exists()).toBe(true)
    expect(broken.get('.class-icon__label').text()).toBe('法')
    await broken.setProps({ heroClass: 'PRIEST' })
    expect(broken.find('img').exists()).toBe(true)
  })
})

describe('LazyCardBanner', () => {
  it('loads only while enabled, and a row gone before its image arrives never shows it', async () => {
    const slow = deferred<string | null>()
    harness.answer('get_card_image', (args) =>
      (args as { cardId: string }).cardId === 'CORE_CS2_029' ? slow.promise : deferred<string | null>().promise,
    )
    const banner = mount(LazyCardBanner, { props: { cardId: 'CORE_CS2_029', lang: 'zhCN', enabled: false } })
    await flushPromises()
    expect(harness.callsOf('get_card_image')).toHaveLength(0)
    await banner.setProps({ enabled: true })
    await flushPromises()
    expect(harness.callsOf('get_card_image')).toHaveLength(1)
    await banner.setProps({ cardId: 'CORE_EX1_012' })
    slow.resolve('data:image/png;base64,AAAA')
    await flushPromises()
    expect(banner.find('img').exists()).toBe(false)
    banner.unmount()
  })

  it('shows a picture that could not be decoded ahead as an image of its own, dropped on an image error', async () => {
    vi.spyOn(HTMLImageElement.prototype, 'decode').mockRejectedValue(new Error('not decodable'))
    harness.answer('get_card_image', () => 'data:image/png;base64,BBBB')
    const banner = mount(LazyCardBanner, { props: { cardId: 'CORE_CS2_029', lang: 'enUS', enabled: true } })
    await flushPromises()
    expect(banner.get('img').attributes('src')).toBe('data:image/png;base64,BBBB')
    await banner.get('img').trigger('error')
    expect(banner.find('img').exists()).toBe(false)
  })

  it('shows the cached picture itself: a row turning to its card takes it at once, without a load, from the row that showed it', async () => {
    harness.answer('get_card_image', ({ cardId }: any) => `data:image/png;base64,${cardId}`)
    const first = mount(LazyCardBanner, { props: { cardId: 'CORE_CS2_029', lang: 'enUS', enabled: true } })
    const second = mount(LazyCardBanner, { props: { cardId: 'CORE_EX1_012', lang: 'enUS', enabled: false } })
    await flushPromises()
    const picture = bannerPicture('CORE_CS2_029', 'enUS')!
    expect(picture.getAttribute('src')).toBe('data:image/png;base64,CORE_CS2_029')
    expect(first.get('img').element).toBe(picture)

    // The next key of a search: the first row turns to another card, the
    // second to the first's, before its art is enabled again.
    await Promise.all([first.setProps({ cardId: 'CORE_EX1_012' }), second.setProps({ cardId: 'CORE_CS2_029' })])
    expect(second.get('img').element).toBe(picture)
    expect(first.find('img').exists()).toBe(false)
    const loadsOf = (cardId: string) => harness.callsOf('get_card_image').filter((call) => (call.args as { cardId: string }).cardId === cardId)
    expect(loadsOf('CORE_CS2_029')).toHaveLength(1)
    first.unmount()
    second.unmount()
  })
})
