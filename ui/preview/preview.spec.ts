import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, type Harness } from '../bridge/harness'
import type { CardPoolResponse, DisenchantTarget } from '../bridge/types'
import { LOCALE_STORAGE_KEY, locale, setPageLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import DesktopCardPreview from './DesktopCardPreview.vue'
import DesktopCardPreviewWindow from './DesktopCardPreviewWindow.vue'
import RelatedCardsPopover from './RelatedCardsPopover.vue'

let harness: Harness
let pools: Record<string, CardPoolResponse | null>
const mounted: VueWrapper[] = []

function pool(cardId: string, ids: string[]): CardPoolResponse {
  return {
    card_id: cardId,
    title: `${cardId} 的卡池`,
    title_en: `${cardId} pool`,
    pool_type: 'token',
    cards: ids.map((id, i) => ({ card_id: id, name: `牌${id}`, name_en: `Card ${id}`, cost: i, rarity: 'RARE', card_class: 'MAGE' })),
    context_dependent: false,
  }
}

const target: DisenchantTarget = {
  card_id: 'CORE_EX1_012',
  card_name: '血法师萨尔诺斯',
  card_name_en: 'Bloodmage Thalnos',
  rarity: 'LEGENDARY',
  disenchant_normal: 1,
  disenchant_golden: 0,
  estimated_dust: 400,
  reason: '',
}

function payload(token: number, overrides: { poolWidth?: number; locale?: string; withPool?: boolean } = {}) {
  return {
    token,
    content: {
      target,
      cost: 2,
      locale: overrides.locale ?? 'zh-CN',
      pool: overrides.withPool === false ? null : pool('CORE_EX1_012', ['A_1', 'A_2']),
      format: 'WILD',
    },
    layout: { width: 270, height: 392, poolWidth: overrides.poolWidth ?? 440, maxHeight: 500 },
  }
}

function track<T extends VueWrapper>(wrapper: T): T {
  mounted.push(wrapper)
  return wrapper
}

beforeEach(() => {
  resetCardServicesForTests()
  setPageLocale('zh-CN')
  window.localStorage.removeItem(LOCALE_STORAGE_KEY)
  pools = {}
  harness = createHarness({
    get_card_image: () => null,
    preload_card_images: () => ({}),
    get_desktop_card_preview: () => null,
    update_desktop_preview_regions: () => null,
    get_card_pool: (args) => pools[(args as { cardId: string }).cardId] ?? null,
  })
  setBridge(harness.bridge)
})

afterEach(() => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  setBridge(null)
})

describe('DesktopCardPreviewWindow', () => {
  async function mountWindow() {
    const wrapper = track(mount(DesktopCardPreviewWindow, { attachTo: document.body }))
    await flushPromises()
    return wrapper
  }

  it('renders a changed preview and then sends its regions under the same token', async () => {
    const page = await mountWindow()
    expect(harness.commandNames()).toEqual(['get_desktop_card_preview'])
    harness.emitFromCore('desktop-preview-changed', payload(8))
    await flushPromises()
    expect(page.get('[data-testid="desktop-card-preview"] img').attributes('src')).toContain('/zhCN/512x/CORE_EX1_012')
    const sent = harness.callsOf('update_desktop_preview_regions')
    expect(sent.length).toBeGreaterThan(0)
    const last = sent[sent.length - 1].args as { token: number; regions: unknown[] }
    expect(last.token).toBe(8)
    // The card, the bridge strip over the gap and the pool pane.
    expect(last.regions).toHaveLength(3)
  })

  it('ignores a preview at or below the highest closed token or below the shown one', async () => {
    const page = await mountWindow()
    harness.emitFromCore('desktop-preview-closed', 7)
    harness.emitFromCore('desktop-preview-changed', payload(7))
    await flushPromises()
    expect(page.find('[data-testid="desktop-card-preview"]').exists()).toBe(false)
    expect(harness.callsOf('update_desktop_preview_regions')).toHaveLength(0)

    harness.emitFromCore('desktop-preview-changed', payload(9))
    await flushPromises()
    harness.emitFromCore('desktop-preview-changed', payload(8, { withPool: false }))
    await flushPromises()
    expect(page.find('[data-testid="related-cards-popover"]').exists()).toBe(true)

    harness.emitFromCore('desktop-preview-closed', 9)
    await flushPromises()
    expect(page.find('[data-testid="desktop-card-preview"]').exists()).toBe(false)
    harness.emitFromCore('desktop-preview-changed', payload(10))
    await flushPromises()
    expect(page.find('[data-testid="desktop-card-preview"]').exists()).toBe(true)
  })

  it('takes the current preview at mount and its locale for this page only', async () => {
    harness.answer('get_desktop_card_preview', () => payload(3, { locale: 'en-US' }))
    const page = await mountWindow()
    expect(locale.value).toBe('en-US')
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBeNull()
    expect(page.get('[data-testid="desktop-card-preview"] img').attributes('src')).toContain('/enUS/512x/')
    expect(page.get('.related-cards-popover__title').text()).toBe('CORE_EX1_012 pool')
  })
})

describe('DesktopCardPreview', () => {
  const layout = { width: 270, height: 392, poolWidth: 0, maxHeight: 500 }

  it('shows only the card when the pool width is 0', () => {
    const preview = track(
      mount(DesktopCardPreview, { props: { target, cost: 2, pool: pool('CORE_EX1_012', ['A_1']), lang: 'zhCN', format: 'WILD', layout } }),
    )
    expect(preview.find('[data-testid="related-cards-popover"]').exists()).toBe(false)
    expect(preview.find('[data-testid="preview-bridge"]').exists()).toBe(false)
    expect(preview.findAll('[data-desktop-preview-interactive]')).toHaveLength(1)
  })

  it('falls back to 256x and then to a text card with the dust value', async () => {
    const preview = track(mount(DesktopCardPreview, { props: { target, cost: 2, pool: null, lang: 'zhCN', format: 'WILD', layout } }))
    await flushPromises()
    expect(preview.get('[data-testid="preview-placeholder"]').text()).toContain('ID: CORE_EX1_012')
    await preview.get('img').trigger('error')
    expect(preview.get('img').attributes('data-resolution')).toBe('256x')
    await preview.get('img').trigger('error')
    const text = preview.get('[data-testid="preview-text-card"]').text()
    expect(text).toContain('+400 奥术之尘')
    expect(text).toContain('血法师萨尔诺斯')
    expect(text).toContain('卡牌品质 / 颜色: LEGENDARY')
    expect(preview.find('img').exists()).toBe(false)
  })
})

describe('RelatedCardsPopover', () => {
  function mountPopover(props: Record<string, unknown> = {}) {
    return track(
      mount(RelatedCardsPopover, {
        props: { pool: pool('ROOT', ['A_1', 'A_2']), format: 'WILD', lazyImages: false, ...props } as never,
        attachTo: document.body,
      }),
    )
  }

  it('drills into a pool card, never pushes a card already on the stack, and Back scrolls up', async () => {
    pools.A_1 = pool('A_1', ['B_1', 'ROOT'])
    pools.ROOT = pool('ROOT', ['A_1', 'A_2'])
    const popover = mountPopover()
    expect(popover.find('[data-testid="pool-back"]').exists()).toBe(false)
    await popover.get('[data-pool-card-id="A_1"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('get_card_pool').map((c) => (c.args as { cardId: string }).cardId)).toEqual(['A_1'])
    expect(popover.findAll('[data-pool-card-id]').map((b) => b.attributes('data-pool-card-id'))).toEqual(['B_1', 'ROOT'])

    await popover.get('[data-pool-card-id="ROOT"]').trigger('click')
    await flushPromises()
    expect(popover.findAll('[data-pool-card-id]').map((b) => b.attributes('data-pool-card-id'))).toEqual(['B_1', 'ROOT'])

    const list = popover.get('[data-testid="pool-list"]').element as HTMLElement
    list.scrollTop = 120
    await popover.get('[data-testid="pool-back"]').trigger('click')
    await flushPromises()
    expect(popover.findAll('[data-pool-card-id]').map((b) => b.attributes('data-pool-card-id'))).toEqual(['A_1', 'A_2'])
    expect(list.scrollTop).toBe(0)
    expect(popover.find('[data-testid="pool-back"]').exists()).toBe(false)
  })

  it('drops a drill-down answer overtaken by a new pool', async () => {
    let answer!: (value: CardPoolResponse) => void
    harness.answer('get_card_pool', () => new Promise<CardPoolResponse>((resolve) => (answer = resolve)))
    const popover = mountPopover()
    await popover.get('[data-pool-card-id="A_1"]').trigger('click')
    await popover.setProps({ pool: pool('OTHER', ['C_1']) })
    answer(pool('A_1', ['B_1']))
    await flushPromises()
    expect(popover.findAll('[data-pool-card-id]').map((b) => b.attributes('data-pool-card-id'))).toEqual(['C_1'])
  })

  it('looks the drilled pools up again for a new context and stops at the first empty answer', async () => {
    // Pools that depend on the context are cached per context.
    const dependent = (cardId: string, ids: string[]) => ({ ...pool(cardId, ids), context_dependent: true })
    pools.A_1 = dependent('A_1', ['B_1'])
    pools.B_1 = dependent('B_1', ['C_1'])
    const popover = mountPopover()
    await popover.get('[data-pool-card-id="A_1"]').trigger('click')
    await flushPromises()
    await popover.get('[data-pool-card-id="B_1"]').trigger('click')
    await flushPromises()
    expect(popover.findAll('[data-pool-card-id]').map((b) => b.attributes('data-pool-card-id'))).toEqual(['C_1'])

    pools.A_1 = dependent('A_1', ['B_1', 'B_2'])
    pools.B_1 = null
    await popover.setProps({ poolContext: { hand: ['X'] } })
    await flushPromises()
    expect(popover.findAll('[data-pool-card-id]').map((b) => b.attributes('data-pool-card-id'))).toEqual(['B_1', 'B_2'])
  })

  it('shows a text card for a failed image and nothing for an empty pool', async () => {
    setPageLocale('en-US')
    const popover = mountPopover({ preferredLang: 'enUS' })
    await flushPromises()
    expect(popover.get('.related-cards-popover__count').text()).toBe('2 Cards')
    await popover.get('[data-pool-card-id="A_2"] img').trigger('error')
    expect(popover.get('[data-pool-card-id="A_2"] [data-testid="pool-text-card"]').text()).toContain('ID: A_2')
    const empty = mountPopover({ pool: pool('ROOT', []) })
    expect(empty.find('[data-testid="related-cards-popover"]').exists()).toBe(false)
  })
})
