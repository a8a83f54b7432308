// The desktop card preview page in the real web view: a preview arrives as
// the event "desktop-preview-changed" (sent here by the page itself through
// the core's event bus, as the core will send it), the card and its pool
// load from a loopback stand-in for the card-art service, and the page then
// reports the parts of the window that take the mouse.
import { afterAll, beforeAll, expect, it } from 'vitest'
import { startArtServer, type ArtServer } from './cardArt'
import { startProgram, waitFor, type Program } from './program'
import { findXWindow, keepScreenshotOf } from './screen'

const TITLE = 'Tarnwick Overlay'

let program: Program
let art: ArtServer

beforeAll(async () => {
  art = await startArtServer()
  program = await startProgram({ env: { TARNWICK_CARD_ART_BASE: art.base } })
})

afterAll(async () => {
  await program?.close()
  await art?.close()
})

function payload(token: number, locale: string) {
  const card = (id: string, name: string, nameEn: string, cost: number) => ({
    card_id: id,
    name,
    name_en: nameEn,
    cost,
    rarity: 'COMMON',
    card_class: 'NEUTRAL',
  })
  return {
    token,
    content: {
      target: {
        card_id: 'EX1_012',
        card_name: '血法师萨尔诺斯',
        card_name_en: 'Bloodmage Thalnos',
        rarity: 'LEGENDARY',
        disenchant_normal: 1,
        disenchant_golden: 0,
        estimated_dust: 400,
        reason: '',
      },
      cost: 2,
      locale,
      pool: {
        card_id: 'EX1_012',
        title: '相关卡牌',
        title_en: 'Related cards',
        pool_type: 'token',
        description: '测试卡池',
        description_en: 'A test pool',
        cards: [card('CS2_029', '火球术', 'Fireball', 4), card('CS2_024', '寒冰箭', 'Frostbolt', 2)],
        context_dependent: false,
      },
      format: 'WILD',
    },
    layout: { width: 270, height: 392, poolWidth: 440, maxHeight: 560 },
  }
}

it('shows a card with its pool in both locales and reports its regions', async () => {
  const session = program.session
  await session.setWindowRect({ x: 0, y: 0 })
  await waitFor(null, () => findXWindow(TITLE)?.mapped === true)
  await session.execute('location.hash = "#desktop-card-preview"; location.reload()')
  await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=preview-root]")'))
  // The page's own listener must be registered before the event is sent.
  await waitFor(session, () => session.execute<boolean>('return window.__tarnwickAutomation.journal.includes("get_desktop_card_preview")'))

  for (const [token, locale] of [
    [1, 'zh-CN'],
    [2, 'en-US'],
  ] as const) {
    await session.execute(`window.__TARNWICK__.emit('desktop-preview-changed', ${JSON.stringify(payload(token, locale))})`)
    await waitFor(session, () =>
      session.execute<boolean>(`
        const card = document.querySelector('.desktop-card-preview__image--loaded');
        const pool = document.querySelectorAll('.related-cards-popover__image--loaded');
        const count = document.querySelector('.related-cards-popover__count');
        return !!card && pool.length === 2 && !!count && count.textContent === ${JSON.stringify(locale === 'zh-CN' ? '共 2 张' : '2 Cards')};`),
    )
    const regions = await session.execute<number>(
      'return document.querySelectorAll("[data-desktop-preview-interactive]").length',
    )
    expect(regions).toBe(3)
    // Past the popover's fade-in.
    await new Promise((done) => setTimeout(done, 300))
    const file = await keepScreenshotOf(session, findXWindow(TITLE)!.id, `desktop-card-preview-${locale}.png`, { x: 135, y: 200 })
    expect(file).toContain(locale)
    const header = await session.execute<string>('return document.querySelector(".related-cards-popover__count").textContent')
    expect(header).toBe(locale === 'zh-CN' ? '共 2 张' : '2 Cards')
  }
  expect(art.requests.some((url) => url.includes('/enUS/512x/EX1_012.png'))).toBe(true)
  const journal = await session.execute<string[]>('return window.__tarnwickAutomation.journal')
  expect(journal).toContain('update_desktop_preview_regions')
})
