// A whole deck as card tiles in the real program on a desktop (window
// manager and compositor): a stand-in game in its deck picker with a real
// 30-card Priest deck selected (the deck of the Decks.log fixture, read by
// the scanner helper from the game-memory document), the player in the game
// window, and the card art from a loopback stand-in. The deck-picker HUD must
// list every card of the deck as a tile, each name whole and clear of the
// cost gem and the count, and leave screenshots in both languages.
import { execFileSync } from 'node:child_process'
import { mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { beforeAll, expect, it } from 'vitest'
import { startArtServer, type ArtServer } from './cardArt'
import { deckPickerMemory, holdGameProcessLock, startStandInGame, type StandInGame } from './game'
import { makeHome, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, pixels, screenRect, SCREENSHOTS } from './screen'
import type { Session } from './webdriver'

const SCANNER = resolve(__dirname, '../../build/scanner/tarnwick-scanner-mac')
const GAME = { x: 0, y: 0, width: 1920, height: 1080 }
const DECK_ID = 4238119920

// The fixture's deck code, decoded: 20 single cards and 5 pairs.
const DECK: Array<[string, number]> = [
  ['CORE_CS3_014', 1], ['TSC_215', 1], ['TSC_052', 1], ['MAW_021', 1], ['MAW_022', 1],
  ['REV_290', 1], ['ETC_305', 1], ['ETC_312', 1], ['ETC_314', 1], ['ETC_316', 1],
  ['ETC_332', 1], ['ETC_334', 1], ['ETC_335', 1], ['ETC_339', 1], ['JAM_025', 1],
  ['JAM_023', 1], ['ETC_449', 1], ['JAM_024', 1], ['JAM_022', 1], ['JAM_027', 1],
  ['CORE_AT_055', 2], ['TSC_823', 2], ['TSC_827', 2], ['RLK_219', 2], ['ETC_338', 2],
]

let home: string
let art: ArtServer
let program: Program | null = null
let game: StandInGame | null = null
let releaseLock: (() => Promise<void>) | null = null

const desk = desktopOfFile('deck-tiles', async () => {
  await program?.close()
  await game?.stop()
  await releaseLock?.()
  await art?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

beforeAll(async () => {
  art = await startArtServer()
})

interface Shown {
  rows: Array<{ id: string; count: string; name: string }>
  // Names whose text does not fit their box, and tiles whose name runs into
  // the cost gem or the count.
  cut: string[]
  overlapping: string[]
}

const SHOWN = `
  const tiles = [...document.querySelectorAll('[data-testid="deck-selection-panel"] [data-testid="deck-card-tile"]')];
  const box = (el) => el.getBoundingClientRect();
  const rows = [], cut = [], overlapping = [];
  for (const tile of tiles) {
    const name = tile.querySelector('.deck-card-tile__name');
    const cost = box(tile.querySelector('.deck-card-tile__cost'));
    const end = tile.querySelector('[data-testid="tile-count"], [data-testid="tile-star"]');
    const count = tile.querySelector('[data-testid="tile-count"]');
    rows.push({ id: tile.dataset.cardTileId, count: count ? count.textContent.trim() : '★', name: name.textContent.trim() });
    if (name.scrollWidth > name.clientWidth + 1 || name.scrollHeight > name.clientHeight + 1) cut.push(name.textContent.trim());
    const text = box(name);
    if (text.left < cost.right - 0.5 || text.right > box(end).left + 0.5) overlapping.push(name.textContent.trim());
  }
  return { rows, cut, overlapping };`

async function setLocale(session: Session, locale: string): Promise<void> {
  await session.execute(`window.__tarnwickAutomation.i18n.setLocale(${JSON.stringify(locale)})`)
}

function mainWindowId(): string {
  const ids = execFileSync('xdotool', ['search', '--name', '^Tarnwick Overlay$'], { encoding: 'utf8' }).trim().split('\n')
  return ids.find((id) => id !== '')!
}

// The HUD window's own picture laid over the game window's, as a compositor
// shows them (X keeps 32-bit pictures with premultiplied alpha), cut to the
// panel with a margin.
function keepPanel(name: string, gameId: string, panel: { x: number; y: number; width: number; height: number }): void {
  const margin = 16
  const rect = {
    x: Math.max(0, Math.floor(panel.x) - margin),
    y: Math.max(0, Math.floor(panel.y) - margin),
    width: Math.ceil(panel.width) + 2 * margin,
    height: Math.ceil(panel.height) + 2 * margin,
  }
  rect.width = Math.min(rect.width, GAME.width - rect.x)
  rect.height = Math.min(rect.height, GAME.height - rect.y)
  const gameFile = join(desk.work, 'game.png')
  execFileSync('sh', ['-c', 'xwd -silent -id "$0" | /usr/bin/convert xwd:- "$1"', gameId, gameFile])
  const under = pixels(gameFile, rect)
  const dump = execFileSync('xwd', ['-silent', '-id', mainWindowId()], { maxBuffer: 256 * 1024 * 1024 })
  const field = (index: number) => dump.readUInt32BE(index * 4)
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, colours] = [field(0), field(7), field(11), field(12), field(19)]
  expect(bitsPerPixel).toBe(32)
  const out = Buffer.from(under)
  for (let y = 0; y < rect.height; y++) {
    for (let x = 0; x < rect.width; x++) {
      const at = headerSize + colours * 12 + (rect.y + y) * bytesPerLine + (rect.x + x) * 4
      const pixel = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)
      const keep = 1 - (pixel >>> 24) / 255
      const i = (y * rect.width + x) * 3
      out[i] = Math.min(255, ((pixel >>> 16) & 0xff) + under[i] * keep)
      out[i + 1] = Math.min(255, ((pixel >>> 8) & 0xff) + under[i + 1] * keep)
      out[i + 2] = Math.min(255, (pixel & 0xff) + under[i + 2] * keep)
    }
  }
  mkdirSync(SCREENSHOTS, { recursive: true })
  const partial = join(SCREENSHOTS, `.${name}.${process.pid}.png`)
  execFileSync('/usr/bin/convert', ['-size', `${rect.width}x${rect.height}`, '-depth', '8', 'rgb:-', partial], { input: out })
  renameSync(partial, join(SCREENSHOTS, name))
}

const TEST_TIMEOUT_MS = 300_000

it('lists a whole 30-card deck as tiles, names whole and clear of gem and count, in both languages', async () => {
  releaseLock = await holdGameProcessLock()
  game = await startStandInGame(desk.display, GAME)
  home = makeHome()
  const memory = join(home, 'game-memory.json')
  writeFileSync(memory, JSON.stringify(deckPickerMemory(DECK_ID, DECK)))
  program = await startProgram({
    home,
    env: {
      DISPLAY: desk.display,
      TARNWICK_CARD_ART_BASE: art.base,
      TARNWICK_GAME_MEMORY: memory,
      TARNWICK_SCANNER_HELPER: SCANNER,
    },
  })
  const session = program.session
  // The player is in the game, not in the dashboard: once the dashboard is
  // up, the game window gets the focus back, and the deck picker's HUD comes
  // up over the game.
  await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=frame]")'))
  await waitFor(session, async () => {
    execFileSync('xdotool', ['windowactivate', game!.windowId])
    return !(await session.executeAsync<boolean>(
      `const done = arguments[0]; window.__TARNWICK__.invoke('plugin:window|is_focused').then(done, () => done(true))`,
    ))
  })
  await waitFor(session, () =>
    session.execute<boolean>('return !!document.querySelector("[data-testid=deck-selection-panel] [data-testid=deck-card-tile]")'),
  )
  await waitFor(null, () => JSON.stringify(screenRect(mainWindowId())) === JSON.stringify(screenRect(game!.windowId)))

  const total = DECK.reduce((sum, [, count]) => sum + count, 0)
  expect(total).toBe(30)
  for (const locale of ['zh-CN', 'en-US']) {
    await setLocale(session, locale)
    // A player changes the language in the dashboard, never under this HUD
    // (and each deck gets a fresh panel). Changed in place here, the scaled
    // panel's old texts can stay on screen until something repaints them, so
    // the panel is folded and unfolded: its list is drawn afresh, as a new
    // panel's would be.
    await session.execute('document.querySelector("[data-testid=player-tracker-toggle]").click()')
    await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=deck-section]")'))
    await session.execute('document.querySelector("[data-testid=player-tracker-toggle]").click()')
    // Every card of the deck, with its count, and the art loaded on each.
    await waitFor(session, async () => {
      const shown = await session.execute<Shown>(SHOWN)
      const loaded = await session.execute<number>(
        'return [...document.querySelectorAll("[data-testid=deck-selection-panel] .deck-card-tile__art")].filter((img) => img.complete && img.naturalWidth > 0).length',
      )
      return shown.rows.length === DECK.length && loaded === DECK.length
    })
    const shown = await session.execute<Shown>(SHOWN)
    expect(new Map(shown.rows.map((row) => [row.id, row.count]))).toEqual(
      new Map(DECK.map(([id, count]) => [id, id === 'ETC_334' || id === 'ETC_335' ? '★' : String(count)])),
    )
    expect(shown.rows.every((row) => row.name !== '')).toBe(true)
    expect(shown.cut).toEqual([])
    expect(shown.overlapping).toEqual([])
    expect(await session.execute<string>('return document.querySelector("[data-testid=deck-count]").textContent.trim()')).toBe('30')

    // The whole list, scrolled from top to bottom when it does not fit.
    const list = '[data-testid="deck-selection-panel"]'
    const panel = await session.execute<{ x: number; y: number; width: number; height: number }>(
      `const r = document.querySelector(${JSON.stringify(list)}).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
    )
    await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
    keepPanel(`deck-tiles-${locale}.png`, game.windowId, panel)
    const scrolled = await session.execute<boolean>(`
      const scroller = [...document.querySelectorAll('${list} *')].find((el) => el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible');
      if (!scroller) return false;
      scroller.scrollTop = scroller.scrollHeight;
      return true;`)
    if (scrolled) {
      await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      keepPanel(`deck-tiles-${locale}-end.png`, game.windowId, panel)
      await session.execute(`[...document.querySelectorAll('${list} *')].forEach((el) => { el.scrollTop = 0 })`)
    }
  }
}, TEST_TIMEOUT_MS)
