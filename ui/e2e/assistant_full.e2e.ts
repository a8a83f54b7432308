// The disenchant assistant with a player's whole collection in the real
// program: a saved collection of every collectible card (three normal copies
// and a golden one of each, so both strategies list thousands of kinds).
// The list draws only the rows around what is on screen, wherever it is
// scrolled; its order and the totals of a selection are the core's plan's;
// the search narrows it once the keys have rested. A loopback stand-in
// serves card art, so the rows draw theirs. Screenshots of each tab scrolled
// and of a search, in both languages.
import { rmSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { startArtServer, type ArtServer } from './cardArt'
import { fontsNotWarmed } from './fonts'
import { saveFullCollection } from './fullCollection'
import { makeHome, present, sleep, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, keepScreenRegion, onScreen, screenRect } from './screen'
import type { Session } from './webdriver'

// The rows a list window 760 pixels high can show, with the few drawn
// beyond them above and below.
const MOST_ROWS = 30
const LIST_TIMEOUT_MS = 60_000

let home = ''
let program: Program | null = null
let art: ArtServer | null = null

const desk = desktopOfFile('assistant-full', async () => {
  await program?.close()
  if (home) rmSync(home, { recursive: true, force: true })
  await art?.close()
})

interface ListState {
  rows: number
  cardIds: string[]
  dust: number[]
  middleRow: boolean
}

// The rows drawn, their cards and dust in list order, and whether a row
// is drawn at the middle of the list's window.
const LIST_STATE = `
  const list = document.querySelector('[data-testid=target-list]');
  const rows = [...document.querySelectorAll('[data-testid=target-row]')];
  const box = list.getBoundingClientRect();
  const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return {
    rows: rows.length,
    cardIds: rows.map((row) => row.getAttribute('data-card-id')),
    dust: rows.map((row) => Number(row.querySelector('.row-dust').textContent.replace(/[^0-9]/g, ''))),
    middleRow: !!(middle && middle.closest('[data-testid=target-row]')),
  };`

interface Plan {
  // Card ids in list order: highest dust first, equal dust in the plan's order.
  order: string[]
  // The lower-cased names of each card, in list order.
  names: string[]
  dust: number[]
  total: number
}

// The core's plan for the saved collection, asked directly, in list order.
async function corePlan(session: Session, tab: 'safe' | 'aggressive'): Promise<Plan> {
  return session.executeAsync<Plan>(
    `const done = arguments[arguments.length - 1];
     const tab = arguments[0];
     window.__TARNWICK__.invoke('get_cached_collection').then((saved) => tab === 'safe'
       ? window.__TARNWICK__.invoke('evaluate_safe', { cards: saved.cards, config: { preference: 'PreferNormal', keep_wild_cards: true } })
       : window.__TARNWICK__.invoke('evaluate_aggressive', { cards: saved.cards, decks: saved.decks, config: { keep_deck_cards: true, rarities: ['Legendary', 'Epic', 'Rare', 'Common'], wild_only: false } }))
       .then((plan) => {
         const targets = plan.targets.map((t, at) => [t, at]).sort(([a, i], [b, j]) => b.estimated_dust - a.estimated_dust || i - j).map(([t]) => t);
         done({
           order: targets.map((t) => t.card_id),
           names: targets.map((t) => (t.card_name + ' ' + (t.card_name_en || '')).toLowerCase()),
           dust: targets.map((t) => t.estimated_dust),
           total: plan.total_dust,
         });
       });`,
    tab,
  )
}

// Scrolls the list so that its row \`index\` is at the top, as far as it goes.
async function scrollTo(session: Session, index: number): Promise<void> {
  await session.execute(
    `const list = document.querySelector('[data-testid=target-list]');
     const row = document.querySelector('[data-testid=target-row]');
     const stride = row.getBoundingClientRect().height + parseFloat(getComputedStyle(row).marginBottom);
     list.scrollTop = arguments[0] * stride;
     list.dispatchEvent(new Event('scroll'));`,
    index,
  )
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
}

// The card art's rest and two animation frames, then the screen around the window.
async function keep(session: Session, id: string, name: string): Promise<void> {
  await sleep(600)
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  await sleep(300)
  keepScreenRegion(name, screenRect(id), 0)
}

// Whether the drawn rows are a stretch of `order`, and where it starts.
function stretchOf(state: ListState, order: string[]): number {
  const first = order.indexOf(state.cardIds[0])
  return first >= 0 && state.cardIds.every((card, at) => order[first + at] === card) ? first : -1
}

describe('the assistant with a whole collection', () => {
  it('draws only the rows on screen, in the plan order with its totals, for each tab and a search, in both languages', async () => {
    home = makeHome()
    const kinds = saveFullCollection(home, { normal: 3, golden: 1 })
    art = await startArtServer({ distinct: 8 })
    program = await startProgram({ home, env: { DISPLAY: desk.display, TARNWICK_CARD_ART_BASE: art.base } })
    const { session } = program
    await waitFor(session, () => present(session, '#desktop-tab-assistant'), LIST_TIMEOUT_MS)
    const id = await onScreen(session)
    await session.click('#desktop-tab-assistant')
    // The automatic scan at start finds no game and says so for a moment.
    await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))
    const plans = { safe: await corePlan(session, 'safe'), aggressive: await corePlan(session, 'aggressive') }
    expect(plans.safe.order.length).toBeGreaterThan(kinds / 2)
    expect(plans.aggressive.order.length).toBeGreaterThan(kinds / 2)

    for (const language of ['zh-CN', 'en-US']) {
      if (language === 'en-US') {
        await session.click('[data-testid="lang-toggle"]')
        await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=tab-safe]").textContent.includes("Safe")'))
      }
      for (const tab of ['safe', 'aggressive'] as const) {
        const plan = plans[tab]
        await session.click(`[data-testid="tab-${tab}"]`)
        // The list shows this tab's plan from its top.
        await waitFor(session, async () => {
          const state = await session.execute<ListState>(LIST_STATE)
          return stretchOf(state, plan.order) === 0 && state.dust[0] === plan.dust[0]
        }, LIST_TIMEOUT_MS)

        // At the top, in the middle and at the end: only the rows around the
        // window are drawn, and they are the plan's, in list order.
        for (const at of [0, Math.floor(plan.order.length / 2), plan.order.length - 1]) {
          await scrollTo(session, at)
          const state = await session.execute<ListState>(LIST_STATE)
          const first = stretchOf(state, plan.order)
          expect(state.rows, `${tab} at row ${at}`).toBeLessThanOrEqual(MOST_ROWS)
          expect(state.middleRow, `${tab} at row ${at}`).toBe(true)
          expect(first, `${tab} at row ${at}`).toBeGreaterThanOrEqual(0)
          expect(first).toBeLessThanOrEqual(at)
          expect(first + state.rows).toBeGreaterThan(at)
          expect(state.dust).toEqual(plan.dust.slice(first, first + state.rows))
        }
        await scrollTo(session, Math.floor(plan.order.length / 2))
        await keep(session, id, `assistant-full-${tab}-scrolled-${language}.png`)
        expect(await fontsNotWarmed(session), `${tab} ${language}`).toEqual([])

        // Select all: the action bar sums the whole plan.
        await session.click('[data-testid="select-all"]')
        await waitFor(session, async () =>
          (await session.execute<string>('return document.querySelector(".action-bar .total strong").textContent')).startsWith(`+${plan.total} `),
        )
        await session.click('[data-testid="select-all"]')
      }

      // The search narrows the aggressive plan to the cards whose name holds it.
      const plan = plans.aggressive
      const found = plan.order.filter((_, at) => plan.names[at].includes('fire'))
      expect(found.length).toBeGreaterThan(MOST_ROWS)
      await session.sendKeys('[data-testid="search"]', 'fire')
      await waitFor(session, async () => stretchOf(await session.execute<ListState>(LIST_STATE), found) === 0)
      const state = await session.execute<ListState>(LIST_STATE)
      expect(state.rows).toBeLessThanOrEqual(MOST_ROWS)
      await keep(session, id, `assistant-full-search-${language}.png`)
      expect(await fontsNotWarmed(session), `search ${language}`).toEqual([])
      for (let i = 0; i < 'fire'.length; i++) await session.sendKeys('[data-testid="search"]', '\uE003')
      await waitFor(session, async () => stretchOf(await session.execute<ListState>(LIST_STATE), plan.order) === 0)
    }
  })
})
