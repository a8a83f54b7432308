import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, type Harness } from '../bridge/harness'
import { setPageLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import OpponentTracker from './OpponentTracker.vue'
import PlayerDeckTracker from './PlayerDeckTracker.vue'
import DeckCardTile from '../shared/DeckCardTile.vue'
import { MIDGAME } from './testSnapshots'
import { card, hand, opponentCard, tileTexts } from './trackerTestKit'
import { pulseRunning, resetPulseForTests } from '../shared/pulse'

let harness: Harness
const mounted: VueWrapper[] = []

function player(props: Record<string, unknown>): VueWrapper {
  const wrapper = mount(PlayerDeckTracker, { props: props as never, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}

function opponent(props: Record<string, unknown>): VueWrapper {
  const wrapper = mount(OpponentTracker, { props: { deckCount: 20, ...props } as never, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}

beforeEach(() => {
  resetPulseForTests()
  resetCardServicesForTests()
  setPageLocale('zh-CN')
  harness = createHarness({
    get_recent_matches: () => [],
    get_card_pool: () => null,
    preload_card_images: () => ({}),
    get_card_image: () => null,
  })
  setBridge(harness.bridge)
})

afterEach(() => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  setBridge(null)
  vi.useRealTimers()
})

describe('player deck section', () => {
  it.each([
    { remaining: 3, expected: '66.7%' },
    { remaining: 4, expected: '50%' },
    { remaining: 6, expected: '33.3%' },
  ])('two copies with $remaining left draw at $expected', ({ remaining, expected }) => {
    const wrapper = player({ deck: { cards: [card('A', 2)], remaining_count: remaining, total_count: 30 } })
    expect(tileTexts(wrapper, 'deck-section')[0].chance).toBe(expected)
  })

  it('renders again only the drawn card\'s tile when a draw changes every chance', async () => {
    // Counts the updates of each kind of component below the panel.
    const updates = new Map<string, number>()
    const counting = {
      updated(this: { $: { type: { __name?: string } } }) {
        const name = this.$.type.__name ?? '?'
        updates.set(name, (updates.get(name) ?? 0) + 1)
      },
    }
    const cards = Array.from({ length: 12 }, (_, i) => card(`C${i}`, 2))
    const wrapper = mount(PlayerDeckTracker, {
      props: { deck: { cards, remaining_count: 24, total_count: 30 } } as never,
      attachTo: document.body,
      global: { mixins: [counting] },
    })
    mounted.push(wrapper)
    await flushPromises()
    updates.clear()
    // The next snapshot: new objects for every card, one copy of C3 drawn.
    const next = cards.map((c) => ({ ...c, count: c.card_id === 'C3' ? 1 : c.count }))
    await wrapper.setProps({ deck: { cards: next, remaining_count: 23, total_count: 30 } })
    expect(tileTexts(wrapper, 'deck-section').map((tile) => tile.chance)).toEqual(
      next.map((c) => (c.count === 2 ? '8.7%' : '4.3%')),
    )
    expect(updates.get('DeckCardTile')).toBe(1)
    expect(updates.get('DrawChance')).toBe(cards.length)
  })

  it('follows the listed cards with the cards the core cannot name yet', () => {
    const cards = [card('A', 2), card('B', 0), ...Array.from({ length: 15 }, (_, i) => card(`C${i}`, 1))]
    const wrapper = player({ deck: { cards, remaining_count: 20, total_count: 30 } })
    expect(wrapper.get('[data-testid="unknown-deck-cards"]').text()).toBe('尚未识别的卡牌 ×3')
    // Spent cards are not listed; the header counts what is left.
    expect(tileTexts(wrapper, 'deck-section')).toHaveLength(16)
    expect(wrapper.get('[data-testid="deck-count"]').text()).toBe('20')
  })

  it('says the deck is empty once every card is drawn, and waits for cards before the first draw', () => {
    const empty = player({ deck: { cards: [card('A', 0)], remaining_count: 0, total_count: 30 } })
    expect(empty.get('[data-testid="deck-section"]').text()).toContain('牌库已抽空 (疲劳)')
    const waiting = player({ deck: { cards: [], remaining_count: 0, total_count: 0 } })
    expect(waiting.get('[data-testid="deck-section"]').text()).toContain('等待牌库载入或第一抽...')
  })

  it('shows the golden snapshot\'s deck as the core counts it', () => {
    const deck = MIDGAME.player_deck
    const wrapper = player({
      deck,
      playerHand: MIDGAME.player_hand,
      otherCards: MIDGAME.player_other,
      heroClass: MIDGAME.player_class,
      turn: MIDGAME.turn,
      summonContext: MIDGAME.player_summon_context,
      format: MIDGAME.game_type,
    })
    const listed = deck.cards.filter((c) => c.count > 0)
    const rows = tileTexts(wrapper, 'deck-section')
    expect(rows.map((row) => row.name)).toEqual(listed.map((c) => c.name))
    expect(rows.map((row) => row.count)).toEqual(listed.map((c) => (c.count === 1 && /legendary/i.test(c.rarity) ? '★' : String(c.count))))
    expect(wrapper.get('[data-testid="deck-count"]').text()).toBe(String(deck.remaining_count))
    expect(wrapper.get('[data-testid="player-tracker-title"]').text()).toBe('正在识别卡组')
  })
})

describe('names on a narrow panel', () => {
  it('keeps each name whole in its tip and stacks the chance over the count', async () => {
    setPageLocale('en-US')
    const long = card('SW_1', 2, { name: '暗影烈焰潜伏者', name_en: 'Shadowflame Stalker' })
    const wrapper = player({ deck: { cards: [long], remaining_count: 6, total_count: 30 }, deckName: 'Shadowfiend Priest Reloaded' })
    await flushPromises()
    const name = wrapper.get('[data-testid="deck-section"] .deck-card-tile__name')
    expect(name.attributes('title')).toBe('Shadowflame Stalker')
    const tally = wrapper.get('[data-testid="deck-section"] .deck-card-tile__tally')
    expect(tally.findAll('span').map((part) => part.text())).toEqual(['33.3%', '2'])
    expect(wrapper.get('[data-testid="player-tracker-title"]').attributes('title')).toBe('Shadowfiend Priest Reloaded')
  })
})

describe('player hand section', () => {
  it('folds copies of a card into one row at the lower cost, but every CAP_805t has its own row', () => {
    const wrapper = player({
      deck: { cards: [], remaining_count: 10, total_count: 30 },
      playerHand: [
        hand(11, 'CS2_029', 4, 1, '火球术'),
        hand(12, 'CAP_805t', 3, 2, '灵质'),
        hand(13, 'CS2_029', 2, 3, '火球术'),
        hand(14, 'CAP_805t', 3, 4, '灵质'),
        hand(15, 'EX1_012', 2, 5, '血法师'),
      ],
    })
    const rows = tileTexts(wrapper, 'hand-section')
    expect(rows).toEqual([
      { name: '火球术', count: '2', cost: '2', chance: null },
      { name: '血法师', count: '1', cost: '2', chance: null },
      { name: '灵质', count: '1', cost: '3', chance: null },
      { name: '灵质', count: '1', cost: '3', chance: null },
    ])
    const positions = wrapper.findAll('[data-testid="hand-section"] .deck-card-tile__hand').map((p) => p.text())
    expect(positions).toEqual(['#2', '#4'])
  })

  it.each([
    { size: 8, tone: 'normal', tip: '手牌卡牌数' },
    { size: 9, tone: 'near', tip: '已有 9 张手牌，注意爆牌风险' },
    { size: 10, tone: 'full', tip: '手牌已满，继续抽牌将爆牌' },
  ])('the hand chip with $size cards is $tone', ({ size, tone, tip }) => {
    const cards = Array.from({ length: size }, (_, i) => hand(20 + i, `ID_${i}`, i, i + 1))
    const wrapper = player({ deck: { cards: [], remaining_count: 5, total_count: 30 }, playerHand: cards })
    const chip = wrapper.get('[data-testid="hand-chip"]')
    expect(chip.text()).toBe(`${size}/10`)
    expect(chip.classes()).toContain(`tracker__chip--${tone}`)
    expect(chip.attributes('title')).toBe(tip)
  })
})

describe('turn countdown', () => {
  it('runs 75 s on turns 1 and 2 and 90 s after; a new turn or turn owner restarts it; red at 22 % or less', async () => {
    vi.useFakeTimers()
    const wrapper = player({ deck: { cards: [], remaining_count: 0, total_count: 0 }, turn: 2, isPlayerTurn: true })
    const text = () => wrapper.get('[data-testid="turn-countdown"]').text()
    const tone = () => wrapper.get('[data-testid="turn-countdown"]').classes().find((c) => c.startsWith('tracker__countdown--'))
    expect(text()).toBe('1:15')
    expect(wrapper.get('.tracker__turn-label').text()).toBe('回合倒计时')
    expect(wrapper.get('[data-testid="turn-number"]').text()).toBe('· 2')

    await wrapper.setProps({ turn: 3, isPlayerTurn: false })
    expect(text()).toBe('1:30')
    vi.advanceTimersByTime(60_000)
    await flushPromises()
    expect(text()).toBe('0:30')
    expect(tone()).toBe('tracker__countdown--warning')

    // The other side's turn within the same turn number starts afresh.
    await wrapper.setProps({ isPlayerTurn: true })
    expect(text()).toBe('1:30')
    // 90 s × 0.22 = 19.8 s: at 20 s left it is still amber, at 19 s red.
    vi.advanceTimersByTime(70_000)
    await flushPromises()
    expect(text()).toBe('0:20')
    expect(tone()).toBe('tracker__countdown--warning')
    vi.advanceTimersByTime(1_000)
    await flushPromises()
    expect(text()).toBe('0:19')
    expect(tone()).toBe('tracker__countdown--urgent')

    // Red pulses with the clock's own seconds, two dim and two bright, at
    // 0:00 too, and needs no clock of its own.
    expect(pulseRunning()).toBe(false)
    const dimmed = () => wrapper.get('[data-testid="turn-countdown"]').classes().includes('tracker__countdown--dim')
    const steps: boolean[] = []
    for (let second = 0; second < 24; second++) {
      steps.push(dimmed())
      vi.advanceTimersByTime(1_000)
      await flushPromises()
    }
    expect(text()).toBe('0:00')
    // Runs of equal steps over the last nine seconds: the whole ones (the
    // window may cut the first and the last) last two seconds each.
    const runs: number[] = []
    steps.slice(-9).forEach((step, i, last) => {
      if (i > 0 && step === last[i - 1]) runs[runs.length - 1]++
      else runs.push(1)
    })
    expect(runs.slice(1, -1)).toEqual([2, 2, 2])
  })
  it('keeps counting while the panel is folded: unfolding shows the same clock, not a fresh one', async () => {
    vi.useFakeTimers()
    const wrapper = player({ deck: { cards: [], remaining_count: 0, total_count: 0 }, turn: 5, isPlayerTurn: true })
    vi.advanceTimersByTime(20_000)
    await flushPromises()
    expect(wrapper.get('[data-testid="turn-countdown"]').text()).toBe('1:10')

    await wrapper.get('[data-testid="player-tracker-toggle"]').trigger('click')
    expect(wrapper.find('[data-testid="turn-row"]').exists()).toBe(false)
    vi.advanceTimersByTime(5_000)
    await wrapper.get('[data-testid="player-tracker-toggle"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="turn-countdown"]').text()).toBe('1:05')
    expect(wrapper.get('[data-testid="turn-number"]').text()).toBe('· 5')
  })
})

describe('recent class results', () => {
  it('counts the class\'s wins and losses in the last 100 matches, and those against this opponent class', async () => {
    const matches = [
      { result: 'WON', player_class: 'MAGE', opponent_class: 'ROGUE' },
      { result: 'CONCEDED', player_class: 'MAGE', opponent_class: 'ROGUE' },
      { result: 'LOST', player_class: 'MAGE', opponent_class: 'HUNTER' },
      { result: 'TIED', player_class: 'MAGE', opponent_class: 'ROGUE' },
      { result: 'WON', player_class: 'PRIEST', opponent_class: 'ROGUE' },
    ]
    harness.answer('get_recent_matches', () => matches)
    const wrapper = player({ deck: { cards: [], remaining_count: 0, total_count: 0 }, heroClass: 'MAGE', opponentClass: 'ROGUE' })
    await flushPromises()
    expect(harness.callsOf('get_recent_matches')[0].args).toEqual({ limit: 100 })
    expect(wrapper.get('[data-testid="recent-results"]').text()).toBe('近期职业胜率 33.3% 1W/2L对阵 潜行者 50.0% 1W/1L')
  })

  it('shows no results row when the history is empty or fails, nor in menu mode', async () => {
    harness.answer('get_recent_matches', () => Promise.reject('disk error'))
    const failed = player({ deck: { cards: [], remaining_count: 0, total_count: 0 }, heroClass: 'MAGE' })
    const menu = player({ deck: { cards: [card('A', 2)], remaining_count: 2, total_count: 2 }, heroClass: 'MAGE', menuMode: true })
    await flushPromises()
    expect(failed.find('[data-testid="recent-results"]').exists()).toBe(false)
    expect(menu.find('[data-testid="recent-results"]').exists()).toBe(false)
    expect(menu.find('[data-testid="hand-section"]').exists()).toBe(false)
    expect(menu.find('[data-testid="turn-row"]').exists()).toBe(false)
    expect(tileTexts(menu, 'deck-section')[0].chance).toBeNull()
    expect(harness.callsOf('get_recent_matches')).toHaveLength(1)
  })
})

describe('opponent panel', () => {
  const slot = (wrapper: VueWrapper, index = 0) => {
    const element = wrapper.findAll('[data-testid="opponent-slot"]')[index]
    return {
      glyph: element.get('[data-testid="opponent-slot-glyph"]').text(),
      caption: element.get('[data-testid="opponent-slot-caption"]').text(),
      kind: element.classes().find((c) => c.startsWith('opp-slot--')),
      label: element.attributes('aria-label'),
    }
  }

  it.each([
    { locale: 'zh-CN', glyph: '起', caption: '起手', label: '对手手牌 1' },
    { locale: 'en-US', glyph: 'M', caption: 'Mull', label: 'Opponent Hand 1' },
  ])('a kept mulligan card with no name is "$glyph" / "$caption" in $locale', async ({ locale, glyph, caption, label }) => {
    setPageLocale(locale)
    const wrapper = opponent({ hand: [opponentCard({ turn_drawn: 0 })] })
    expect(slot(wrapper)).toEqual({ glyph, caption, kind: 'opp-slot--mulligan', label })
  })

  it('marks the coin, created cards and drawn turns; the slot\'s position stands in for a missing turn', () => {
    const wrapper = opponent({
      hand: [
        opponentCard({ entity_id: 1, is_coin: true, card_id: 'GAME_005', name: '幸运币' }),
        opponentCard({ entity_id: 2, created_by: '玩具商店', turn_drawn: 4 }),
        opponentCard({ entity_id: 3, turn_drawn: 5 }),
        opponentCard({ entity_id: 4, turn_drawn: null }),
      ],
    })
    expect(slot(wrapper, 0)).toMatchObject({ caption: '币', kind: 'opp-slot--coin', label: '幸运币' })
    expect(slot(wrapper, 1)).toMatchObject({ glyph: '', caption: '衍生', kind: 'opp-slot--created' })
    expect(slot(wrapper, 2)).toMatchObject({ glyph: 'T5', caption: '第5回', kind: 'opp-slot--drawn' })
    expect(slot(wrapper, 3)).toMatchObject({ glyph: 'T4', caption: '第4回' })
  })

  it('names a creator in the tooltip, but never a raw card id', async () => {
    const wrapper = opponent({
      hand: [
        opponentCard({ entity_id: 1, created_by: 'TOY_330', turn_drawn: 4 }),
        opponentCard({ entity_id: 2, created_by: '<b>玩具商店</b>', turn_drawn: 0 }),
      ],
    })
    const slots = wrapper.findAll('[data-testid="opponent-slot"]')
    await slots[0].trigger('mouseenter')
    const tip = () => document.querySelector('[data-testid="opponent-tooltip"]')
    expect(tip()?.textContent).toContain('第 4 回合抽到')
    expect(document.querySelector('[data-testid="opponent-tooltip-creator"]')).toBeNull()
    await slots[1].trigger('mouseenter')
    expect(tip()?.textContent).toContain('起手预留手牌')
    // A name from the log is text, never markup.
    const creator = document.querySelector('[data-testid="opponent-tooltip-creator"]')!
    expect(creator.textContent).toContain('生成来源: <b>玩具商店</b>')
    expect(creator.querySelector('b')).toBeNull()
    // A changed hand closes it.
    await wrapper.setProps({ hand: [opponentCard({ entity_id: 9 })] })
    expect(tip()).toBeNull()
  })

  it.each([
    { name: 'UNKNOWN', heroClass: 'MAGE', locale: 'zh-CN', title: '对手追踪器 · 法师' },
    { name: 'Opponent', heroClass: 'UNKNOWN', locale: 'zh-CN', title: '对手追踪器' },
    { name: 'NGDeathmark#1405', heroClass: 'DEATHKNIGHT', locale: 'en-US', title: 'NGDeathmark#1405 · Death Knight' },
    { name: '<i>Bob</i>', heroClass: '', locale: 'zh-CN', title: '<i>Bob</i>' },
  ])('titles $name as a $heroClass "$title"', async ({ name, heroClass, locale, title }) => {
    setPageLocale(locale)
    const wrapper = opponent({ hand: [], heroName: name, heroClass })
    expect(wrapper.get('[data-testid="opponent-tracker-title"]').text()).toBe(title)
    // The name is text, never markup: every element is one of the title's own.
    const shown = wrapper.get('[data-testid="opponent-tracker-title"]').element
    expect([...shown.querySelectorAll('*')].every((e) => e.tagName === 'SPAN' && e.className.startsWith('tracker__name-'))).toBe(true)
  })

  it('lists the golden snapshot\'s played cards by cost and its hand with the full-hand chip', () => {
    const full = Array.from({ length: 10 }, (_, i) => opponentCard({ entity_id: 100 + i, turn_drawn: i + 1 }))
    const wrapper = opponent({ hand: full, playedCards: MIDGAME.opponent_played_cards, deckCount: MIDGAME.opponent_deck_count })
    const costs = wrapper.findAll('.deck-card-tile__cost').map((c) => Number(c.text()))
    expect(costs).toEqual([...costs].sort((a, b) => a - b))
    expect(costs).toHaveLength(MIDGAME.opponent_played_cards!.length)
    const chip = wrapper.get('[data-testid="opponent-hand-chip"]')
    expect(chip.text()).toBe('10/10')
    expect(chip.attributes('title')).toBe('对手手牌已满 10 张！')
    expect(wrapper.get('[data-testid="opponent-deck-count"]').text()).toBe(`牌库中 ${MIDGAME.opponent_deck_count}`)
  })
})

// Every snapshot arrives as new objects; a tile whose card is unchanged must
// keep its rendered tree (its vnode), or each update renders every row again.
describe('a new snapshot', () => {
  const renderedTrees = (wrapper: VueWrapper) => wrapper.findAllComponents(DeckCardTile).map((tile) => tile.vm.$.subTree)
  const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

  it('renders again only the tiles whose card changed, in both panels', async () => {
    const mine = player({ deck: MIDGAME.player_deck, playerHand: MIDGAME.player_hand, otherCards: MIDGAME.player_other })
    const theirs = opponent({ hand: MIDGAME.opponent_hand, playedCards: MIDGAME.opponent_played_cards })
    const extra = hand(900, 'NEW_1', 0, 9)
    await mine.setProps({ playerHand: [...(MIDGAME.player_hand ?? []), extra] })
    await theirs.setProps({ playedCards: [...(MIDGAME.opponent_played_cards ?? []), card('NEW_2', 1)] })
    const cases: Array<{ wrapper: VueWrapper; changed: Record<string, unknown>; renderedAgain: string[] }> = [
      {
        wrapper: mine,
        changed: { deck: clone(MIDGAME.player_deck), playerHand: [...clone(MIDGAME.player_hand ?? []), { ...extra, name: '卡 NEW_1 改' }] },
        renderedAgain: ['NEW_1'],
      },
      {
        wrapper: theirs,
        changed: { hand: clone(MIDGAME.opponent_hand), playedCards: [...clone(MIDGAME.opponent_played_cards ?? []), card('NEW_2', 2)] },
        renderedAgain: ['NEW_2'],
      },
    ]
    await flushPromises()
    for (const { wrapper, changed, renderedAgain } of cases) {
      const before = renderedTrees(wrapper)
      await wrapper.setProps(changed)
      const tiles = wrapper.findAllComponents(DeckCardTile)
      expect(tiles).toHaveLength(before.length)
      const again = tiles.filter((tile, i) => tile.vm.$.subTree !== before[i]).map((tile) => tile.props('card').card_id)
      expect(again).toEqual(renderedAgain)
    }
  })
})
