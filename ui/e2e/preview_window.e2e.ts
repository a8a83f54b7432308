// The core's own preview window in the real program: window "main" prepares
// it and, with the real pointer resting on a card row of its page, shows a
// card with its pool in it. The window must open beside the pointer as the
// core laid it out, show its page (reached through its own WebDriver handle)
// with the preview the core holds, in the preview's language, stay while the
// pointer moves onto it, and go, telling both pages, once the pointer leaves
// both the row and the preview.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { startArtServer, type ArtServer } from './cardArt'
import { sleep, startProgram, waitFor, type Program } from './program'
import { SCREENSHOTS, findXWindow, pixels, screenPicture, screenRect } from './screen'
import type { Session } from './webdriver'

let work: string
let art: ArtServer
let program: Program | null = null

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnwick-preview-window-'))
  art = await startArtServer()
})

afterAll(async () => {
  await program?.close()
  await art?.close()
  rmSync(work, { recursive: true, force: true })
})

// Runs a promise-returning expression in the session's page and reports how
// it settled.
function settle(session: Session, expression: string): Promise<{ ok: boolean; value: unknown }> {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => ${expression}).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, value: error instanceof Error ? 'Error: ' + error.message : error }))`,
  )
}

const invoke = (session: Session, command: string, args?: unknown) =>
  settle(session, `window.__TARNWICK__.invoke(${JSON.stringify(command)}${args === undefined ? '' : ', ' + JSON.stringify(args)})`)

interface Payload {
  token: number
  content: { target: { card_id: string; card_name: string }; cost?: number; locale: string; pool: unknown; format: string }
  layout: { width: number; height: number; poolWidth: number; maxHeight: number }
}

const shownPayload = async (session: Session): Promise<Payload | null> => {
  const answer = await invoke(session, 'get_desktop_card_preview')
  expect(answer.ok).toBe(true)
  return answer.value as Payload | null
}

const poolCard = (card_id: string, name: string, name_en: string, cost: number, rarity: string) => ({
  card_id,
  name,
  name_en,
  cost,
  rarity,
  card_class: 'MAGE',
})

// A card of the built-in database with four related cards, as the main
// window's assistant page sends it.
function content(locale: string) {
  return {
    target: {
      card_id: 'EX1_559',
      card_name: '大法师安东尼达斯',
      card_name_en: 'Archmage Antonidas',
      rarity: 'Legendary',
      disenchant_normal: 1,
      disenchant_golden: 0,
      estimated_dust: 400,
      reason: '',
    },
    cost: 7,
    locale,
    pool: {
      card_id: 'EX1_559',
      title: '相关卡牌',
      title_en: 'Related cards',
      pool_type: 'token',
      description: '施放法术时获得',
      description_en: 'Gained by casting spells',
      cards: [
        poolCard('CS2_029', '火球术', 'Fireball', 4, 'FREE'),
        poolCard('CS2_024', '寒冰箭', 'Frostbolt', 2, 'FREE'),
        poolCard('CS2_023', '奥术智慧', 'Arcane Intellect', 3, 'FREE'),
        poolCard('CS2_022', '变形术', 'Polymorph', 4, 'FREE'),
      ],
      context_dependent: false,
    },
    format: 'WILD',
  }
}

// The hovered card row, in the main page's CSS pixels, and the pointer on it:
// a stretch of the dashboard with no tip of its own, so that no tool tip of
// "main" lies over the preview.
const ROW = { x: 440, y: 420, width: 200, height: 30 }
const CURSOR = { x: 500, y: 430 }
const MAIN_TITLE = 'Tarnwick Overlay'
const PREVIEW_TITLE = 'Card preview'

function movePointer(x: number, y: number): void {
  execFileSync('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))])
}

const viewable = (title: string) => findXWindow(title)?.mapped === true

// The preview window as a person sees it on a compositing desktop: its own
// picture (X keeps 32-bit pictures with premultiplied alpha) laid over what
// the screen showed there before it opened. The test's X server has no
// compositing manager, so the screen itself shows transparent parts black.
function keepOverScreen(name: string, windowId: string, under: string): void {
  const rect = screenRect(windowId)
  const below = pixels(under, rect)
  const dump = execFileSync('xwd', ['-silent', '-id', windowId], { maxBuffer: 256 * 1024 * 1024 })
  const field = (index: number) => dump.readUInt32BE(index * 4)
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, colours] = [field(0), field(7), field(11), field(12), field(19)]
  expect(bitsPerPixel).toBe(32)
  const out = Buffer.from(below)
  for (let y = 0; y < rect.height; y++) {
    for (let x = 0; x < rect.width; x++) {
      const at = headerSize + colours * 12 + y * bytesPerLine + x * 4
      const pixel = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)
      const keep = 1 - (pixel >>> 24) / 255
      const i = (y * rect.width + x) * 3
      out[i] = Math.min(255, ((pixel >>> 16) & 0xff) + below[i] * keep)
      out[i + 1] = Math.min(255, ((pixel >>> 8) & 0xff) + below[i + 1] * keep)
      out[i + 2] = Math.min(255, (pixel & 0xff) + below[i + 2] * keep)
    }
  }
  mkdirSync(SCREENSHOTS, { recursive: true })
  const partial = join(SCREENSHOTS, `.${name}.${process.pid}.png`)
  execFileSync('/usr/bin/convert', ['-size', `${rect.width}x${rect.height}`, '-depth', '8', 'rgb:-', partial], { input: out })
  renameSync(partial, join(SCREENSHOTS, name))
}

it('opens its page beside the pointer with the shown card and pool, and closes once the pointer leaves', async () => {
  program = await startProgram({ env: { TARNWICK_CARD_ART_BASE: art.base } })
  const session = program.session
  await session.setWindowRect({ x: 0, y: 0 })
  await waitFor(null, () => viewable(MAIN_TITLE))
  const [main] = await session.handles()
  expect(await session.execute('return window.innerWidth')).toBe(findXWindow(MAIN_TITLE)!.width)
  expect(await session.execute(`return document.elementFromPoint(${CURSOR.x}, ${CURSOR.y})?.closest('[title]') ?? null`)).toBeNull()

  expect(await invoke(session, 'prepare_desktop_card_preview')).toEqual({ ok: true, value: true })
  // A second prepare finds the window there.
  expect(await invoke(session, 'prepare_desktop_card_preview')).toEqual({ ok: true, value: true })
  let handle = ''
  await waitFor(null, async () => {
    const handles = await session.handles()
    handle = handles.find((h) => h !== main) ?? ''
    return handles.length === 2 && handle !== ''
  })
  await waitFor(null, () => findXWindow(PREVIEW_TITLE) !== null)
  expect(viewable(PREVIEW_TITLE)).toBe(false)
  await session.executeAsync(
    `const done = arguments[0]; window.__closed = [];
     window.__TARNWICK__.listen('desktop-preview-closed', (e) => window.__closed.push(e.payload)).then(() => done())`,
  )

  // The player's pointer rests on the row (main sits at the screen's top
  // left, one CSS pixel a screen pixel): the core keeps the preview only
  // while the pointer is there or on the preview.
  const mainRect = screenRect(findXWindow(MAIN_TITLE)!.id)
  const pointer = { x: mainRect.x + CURSOR.x, y: mainRect.y + CURSOR.y }
  movePointer(pointer.x, pointer.y)
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  const under = screenPicture(join(work, 'under.png'))
  const viewportWidth = mainRect.width

  let frame = { x: 0, y: 0, width: 0, height: 0 }
  for (const [token, locale] of [
    [1, 'zh-CN'],
    [2, 'en-US'],
  ] as const) {
    await session.switchTo(main)
    const show = { token, content: content(locale), source: ROW, cursorX: CURSOR.x, cursorY: CURSOR.y, viewportWidth }
    expect(await invoke(session, 'show_desktop_card_preview', show)).toEqual({ ok: true, value: null })
    const shown = await shownPayload(session)
    expect(shown?.token).toBe(token)
    const { layout } = shown!
    expect(layout.poolWidth).toBeGreaterThan(0)

    // Shown once its page has reported its regions, where the core laid it
    // out: one point right of the pointer, the pool beside the card.
    await waitFor(null, () => viewable(PREVIEW_TITLE))
    await waitFor(null, () => {
      frame = screenRect(findXWindow(PREVIEW_TITLE)!.id)
      return frame.width === Math.ceil(layout.poolWidth + 12 + layout.width)
    })
    expect(frame.x).toBe(pointer.x + 1)
    expect(frame.height).toBe(Math.ceil(layout.maxHeight))

    // The window's own page, through its own handle.
    await session.switchTo(handle)
    expect(await session.execute<string>('return location.hash')).toBe('#desktop-card-preview')
    const fromPreview = await shownPayload(session)
    expect(fromPreview).toEqual(shown)
    expect(fromPreview!.content).toMatchObject({
      target: { card_id: 'EX1_559', card_name: '大法师安东尼达斯' },
      cost: 7,
      locale,
      format: 'WILD',
    })
    await waitFor(session, () =>
      session.execute<boolean>(`
        const card = document.querySelector('.desktop-card-preview__image--loaded');
        const pool = document.querySelectorAll('.related-cards-popover__image--loaded');
        const count = document.querySelector('.related-cards-popover__count');
        return !!card && pool.length === 4 && !!count &&
          count.textContent.trim() === ${JSON.stringify(locale === 'zh-CN' ? '共 4 张' : '4 Cards')};`),
    )
    // Past the pool's fade-in; then what a person sees there.
    await sleep(300)
    await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
    keepOverScreen(`desktop-card-preview-window-${locale}.png`, findXWindow(PREVIEW_TITLE)!.id, under)
  }
  expect(art.requests.some((url) => url.includes('/zhCN/512x/EX1_559.png'))).toBe(true)
  expect(art.requests.some((url) => url.includes('/enUS/512x/EX1_559.png'))).toBe(true)

  // Straight right across the card onto the pool: the preview stays while
  // the follow thread takes several turns.
  movePointer(frame.x + 5, pointer.y)
  movePointer(frame.x + frame.width - 40, frame.y + 60)
  await sleep(200)
  expect(viewable(PREVIEW_TITLE)).toBe(true)
  expect((await shownPayload(session))?.token).toBe(2)

  // Off the row and the preview: gone, and both pages hear which one closed.
  movePointer(pointer.x, 1060)
  await waitFor(null, () => !viewable(PREVIEW_TITLE))
  expect(await shownPayload(session)).toBeNull()
  await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=desktop-card-preview]")'))
  await session.switchTo(main)
  await waitFor(session, () => session.execute<boolean>('return JSON.stringify(window.__closed) === "[2]"'))

  // The same hover cannot bring it back without a new token.
  movePointer(pointer.x, pointer.y)
  const late = { token: 2, content: content('en-US'), source: ROW, cursorX: CURSOR.x, cursorY: CURSOR.y, viewportWidth }
  expect(await invoke(session, 'show_desktop_card_preview', late)).toEqual({ ok: true, value: null })
  expect(await shownPayload(session)).toBeNull()
})
