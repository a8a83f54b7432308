// The dashboard's pages in the real program, as a player sees them on a
// desktop: a fresh HOME whose match history is imported from copies of real
// game logs, and a collection read through the real scanner helper from a
// game-memory document while a stand-in game runs. Screenshots of the
// overview, the match history, the refund radar (its nerf list served from a
// loopback stand-in of the object storage) and the pack guide in both languages.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { copyFileSync, mkdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { fontsNotWarmed } from './fonts'
import { endProcesses, makeHome, present, processTree, START_TIMEOUT_MS, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, keepScreenRegion, onScreen, screenRect, settled } from './screen'
import type { Session } from './webdriver'
import { EIGHT_DRAGS, dragWindowRepeatedly } from './windowDrag'

const FIXTURE_LOGS = resolve(__dirname, '../../tests/fixtures/logs')
const SCANNER = resolve(__dirname, '../../build/scanner/tarnwick-scanner-mac')
// Tests that start a stand-in game, or expect none, take this lock in turn
// (the C++ tests' GameProcessLock uses the same file).
const GAME_PROCESS_LOCK = join(tmpdir(), 'tarnwick-game-process-tests.lock')
const MATCH_COUNT = 30
const RECENT_LIMIT = 10
// The pages shown; the pack guide last, whose title tells that the language changed.
// Rank texts of every tier, as the game logs them.
const RANKS = ['Legend 12345', 'Diamond 1', 'Platinum 10', 'Gold 5', 'Silver 3', 'Bronze 10', 'Legend 8']
const PAGES = ['overview', 'history', 'collection', 'radar', 'packs'] as const
const NERF_LIST_PATH = '/tarnwick/metadata/nerfed_cards.json'
const DAY_SECONDS = 86400
// Bottom right of the 1920 x 1080 test screen, far from the window.
const SCREEN_CORNER = { x: 1910, y: 1070 }

let home: string
let program: Program | null = null
let game: ChildProcess | null = null
let storage: Server | null = null

// The fixture logs that hold one finished game each (the reconnect log ends
// before its game does).
const GAME_LOGS = [
  'enUS-134558-vs-ai-wild-win.power.log',
  'hstd-13740-concede-in-mulligan.power.log',
  'hstd-174258-casual-wild-win.power.log',
  'hstd-174258-ranked-standard-loss.power.log',
  'hstd-185749-ranked-wild-loss.power.log',
]
const HOUR_MS = 3600 * 1000

// Each game copied into session folders of its own, as the game lays out its
// logs, one every half day back from two days ago, so that every imported
// match lies in the past whatever the time of day in its lines.
function writeLogs(folder: string): void {
  const pad = (n: number) => String(n).padStart(2, '0')
  for (let i = 0; i < MATCH_COUNT; i++) {
    const at = new Date(Date.now() - (48 + 12 * i) * HOUR_MS)
    const name = `Hearthstone_${at.getFullYear()}_${pad(at.getMonth() + 1)}_${pad(at.getDate())}_00_00_${pad(i)}`
    mkdirSync(join(folder, name), { recursive: true })
    copyFileSync(join(FIXTURE_LOGS, GAME_LOGS[i % GAME_LOGS.length]), join(folder, name, 'Power.log'))
  }
}

// A collection of the built-in card database: craftable cards with extra
// copies (the refund radar's surplus), golden copies, legendaries, and free
// cards that count for the collection but never for dust.
const COLLECTION = [
  ['EX1_559', 1, 1],
  ['EX1_287', 3, 0],
  ['NEW1_021', 2, 1],
  ['EX1_561', 0, 1],
  ['AT_001', 2, 0],
  ['EX1_284', 2, 1],
  ['EX1_012', 1, 0],
  ['CS2_029', 2, 0],
  ['EX1_277', 2, 0],
  ['CS2_024', 2, 0],
] as const

// A nerf list as the object storage serves it: one refund window still open
// for cards the collection holds spare copies of, and a card it does not own.
function nerfList(): unknown {
  const now = Math.floor(Date.now() / 1000)
  const end = now + 10 * DAY_SECONDS
  return {
    version: '1',
    last_updated: new Date(now * 1000).toISOString(),
    active_refunds: [
      {
        patch: '30.2.1',
        announced_at: new Date((now - DAY_SECONDS) * 1000).toISOString(),
        refund_end: new Date(end * 1000).toISOString(),
        refund_end_timestamp: end,
        notice: '平衡性调整：以下卡牌可全额分解',
        notice_en: 'Balance changes: these cards disenchant for full value',
        cards: [
          { id: 'EX1_287', name: '法术反制', name_en: 'Counterspell', rarity: 'Rare', reason: '法力值消耗提高', reason_en: 'Costs more' },
          { id: 'NEW1_021', name: '末日预言者', name_en: 'Doomsayer', rarity: 'Epic', reason: '生命值降低', reason_en: 'Less health' },
          { id: 'EX1_559', name: '大法师安东尼达斯', name_en: 'Archmage Antonidas', rarity: 'Legendary' },
          { id: 'EX1_620', name: '熔岩巨人', name_en: 'Molten Giant', rarity: 'Epic' },
        ],
      },
    ],
    announcements: [],
  }
}

async function startStorage(): Promise<Server> {
  const body = JSON.stringify(nerfList())
  const server = createServer((request, response) => {
    if (request.url === NERF_LIST_PATH) {
      response.writeHead(200, { 'Content-Type': 'application/json' })
      response.end(body)
    } else {
      response.writeHead(404)
      response.end()
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  return server
}

function gameMemory(): unknown {
  const cards = COLLECTION.flatMap(([cardId, normal, golden]) => [
    ...(normal > 0 ? [{ cardId, count: normal, premium: 0, trial: 0 }] : []),
    ...(golden > 0 ? [{ cardId, count: golden, premium: 1, trial: 0 }] : []),
  ])
  return {
    reader: { attached: true },
    memory: {
      battleTag: 'Player#1234',
      collection: { cards },
      decks: [
        { id: 11, name: 'Mage', hero: 'HERO_08', type: 1, formatType: 2, cards: [{ cardId: 'EX1_559', count: 1 }, { cardId: 'EX1_287', count: 2 }] },
        { id: 12, name: 'Freeze', hero: 'HERO_08', type: 1, formatType: 1, cards: [{ cardId: 'NEW1_021', count: 2 }] },
      ],
    },
  }
}

// A process named like the game (a link to sleep) started under the game
// lock: flock holds the lock for as long as the stand-in runs.
async function startStandInGame(): Promise<ChildProcess> {
  const bin = join(desk.work, 'game')
  mkdirSync(bin, { recursive: true })
  const link = join(bin, 'Hearthstone')
  symlinkSync(execFileSync('sh', ['-c', 'command -v sleep'], { encoding: 'utf8' }).trim(), link)
  const child = spawn('flock', [GAME_PROCESS_LOCK, link, '600'], { stdio: 'ignore' })
  await waitFor(
    null,
    () => {
      try {
        return execFileSync('pgrep', ['-x', '-P', String(child.pid), 'Hearthstone'], { encoding: 'utf8' }).trim() !== ''
      } catch {
        return false
      }
    },
    // Other test runs may hold the lock a while.
    4 * START_TIMEOUT_MS,
  )
  return child
}

const textOf = (session: Session, selector: string) =>
  session.execute<string>(`return document.querySelector(${JSON.stringify(selector)})?.textContent?.trim() ?? ''`)
const count = (session: Session, selector: string) =>
  session.execute<number>(`return document.querySelectorAll(${JSON.stringify(selector)}).length`)

// Texts that do not fit their box: an element whose content is wider or
// taller than the element itself, among the page's leaf texts.
const CUT_TEXTS = `
  const cut = [];
  for (const el of document.querySelectorAll('[data-testid="dashboard"] *')) {
    if (el.children.length > 0 || !el.textContent.trim()) continue;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    if (el.scrollWidth > el.clientWidth + 1 && style.overflow !== 'visible') cut.push(el.textContent.trim());
  }
  return cut;`

const desk = desktopOfFile('dashboard', async () => {
  await program?.close()
  await new Promise<void>((done) => (storage ? storage.close(() => done()) : done()))
  if (game?.pid) await endProcesses(processTree(game.pid))
  if (home) rmSync(home, { recursive: true, force: true })
})

describe('the dashboard pages', () => {
  it('show the imported matches, the scanned collection and both advisors, in both languages', async () => {
    home = makeHome()
    const logs = join(home, 'HearthstoneLogs')
    writeLogs(logs)
    const memory = join(home, 'game-memory.json')
    writeFileSync(memory, JSON.stringify(gameMemory()))
    storage = await startStorage()
    const storageBase = `http://127.0.0.1:${(storage.address() as AddressInfo).port}`
    game = await startStandInGame()

    program = await startProgram({
      home,
      env: {
        DISPLAY: desk.display,
        TARNWICK_HS_LOG_DIR: logs,
        TARNWICK_HS_LOG_CONFIG: join(home, 'log.config'),
        TARNWICK_GAME_MEMORY: memory,
        TARNWICK_SCANNER_HELPER: SCANNER,
        TARNWICK_STORAGE_BASE: storageBase,
      },
    })
    const session = program.session
    await waitFor(session, () => present(session, '[data-testid=frame]'))
    const id = await onScreen(session)

    // The start's automatic scan reads the collection; on a loaded machine it
    // may miss, and then the player's rescan button reads it.
    const loaded = async () => (await textOf(session, '[data-testid=card-kinds]')) === String(COLLECTION.length)
    const scanned = await waitFor(session, loaded, START_TIMEOUT_MS).then(
      () => true,
      () => false,
    )
    if (!scanned) {
      console.log('[e2e] automatic scan missed:', await textOf(session, '[data-testid=toast]'))
      await session.click('[data-testid=refresh]')
      await waitFor(session, async () => (await loaded()) && (await present(session, '[data-testid=dashboard]')), START_TIMEOUT_MS)
    }
    await endProcesses(processTree(game.pid!))
    game = null
    const dataDir = join(home, 'Library', 'Application Support', 'com.tarnwick.app')
    await waitFor(session, async () => (await count(session, '[data-testid=match-card]')) === RECENT_LIMIT, START_TIMEOUT_MS)

    type Stored = Array<{ id: string; player_class: string; result: string; created_at: number }>
    const stored = () => JSON.parse(readFileSync(join(dataDir, 'matches.json'), 'utf8')) as Stored
    // The import stores the older games one by one while the page shows.
    await waitFor(null, () => stored().length === MATCH_COUNT, START_TIMEOUT_MS)
    const records = stored()
    // The newest matches by when each was made, newest first, picked from
    // the whole history: the import stores older games in the order it reads
    // them, so the stored order is no guide.
    const recent = [...records]
      .sort((a, b) => (b.created_at || Infinity) - (a.created_at || Infinity))
      .slice(0, RECENT_LIMIT)
      .filter((r) => r.player_class && r.player_class !== 'UNKNOWN')
    // The list is the newest matches once the import is done (its end
    // refreshes the page), not the ones stored when the page first asked.
    const listedIds = () =>
      session.execute<string[]>('return [...document.querySelectorAll("[data-testid=match-card]")].map((e) => e.dataset.matchId)')
    await waitFor(session, async () => JSON.stringify(await listedIds()) === JSON.stringify(recent.map((r) => r.id)), START_TIMEOUT_MS)
    const wins = recent.filter((r) => r.result === 'WON').length
    const expected = recent.length === 0 ? '--' : `${Math.round((wins / recent.length) * 1000) / 10}%`
    expect(await textOf(session, '[data-testid=win-rate]')).toBe(expected)

    // The logs carry no rank, so the stored games get ranks of every tier as
    // the game logs them (the longest Legend text among them) and the radar's
    // refresh reloads the list: the history is seen with its badges.
    const withRanks = records.map((record, i) => ({
      ...record,
      player_rank: RANKS[i % RANKS.length],
      opponent_rank: RANKS[(i + 3) % RANKS.length],
    }))
    const staged = join(dataDir, 'matches.json.e2e')
    writeFileSync(staged, JSON.stringify(withRanks))
    renameSync(staged, join(dataDir, 'matches.json'))
    await session.click('#desktop-tab-radar')
    await waitFor(session, () => present(session, '[data-testid=radar-refresh]'))
    await session.click('[data-testid=radar-refresh]')
    await session.click('#desktop-tab-overview')
    await waitFor(session, async () => (await count(session, '[data-testid=rank-badge]')) >= 2 * recent.length, START_TIMEOUT_MS)

    // The start's toast goes after 3.5 s.
    await waitFor(session, async () => !(await present(session, '[data-testid=toast]')))
    const frame = await session.execute<{ x: number; y: number }>(
      'const r = document.querySelector("[data-testid=frame]").getBoundingClientRect(); return { x: r.x, y: r.y };',
    )
    const probe = { x: Math.round(frame.x) + 100, y: Math.round(frame.y) + 30 }

    for (const language of ['zh-CN', 'en-US']) {
      for (const page of PAGES) {
        await session.click(`#desktop-tab-${page}`)
        await waitFor(session, () => present(session, `[data-testid=dashboard][data-page=${page}]`))
        if (page === 'packs') {
          await waitFor(session, () => present(session, '[data-testid=pack-toggle]'))
          if (!(await present(session, '[data-testid=pack-body]'))) await session.click('[data-testid=pack-toggle]')
        }
        if (page === 'radar') {
          // The page's refresh syncs the nerf list from the storage, then the
          // owned refunded cards are listed.
          await waitFor(session, () => present(session, '[data-testid=radar-refresh]'))
          await session.click('[data-testid=radar-refresh]')
          await waitFor(session, async () => (await count(session, '[data-testid=radar-item]')) >= 2, START_TIMEOUT_MS)
          expect(await present(session, '[data-testid=radar-unowned]')).toBe(true)
        }
        // A click from the driver leaves the hovered tab's tooltip up at the
        // real pointer; the pointer goes to the screen's corner, off the
        // window, as a player's would after clicking.
        execFileSync('xdotool', ['mousemove', String(SCREEN_CORNER.x), String(SCREEN_CORNER.y)])
        await settled(session, id, probe)
        keepScreenRegion(`dashboard-${page}-${language}.png`, screenRect(id))
        expect(await session.execute<string[]>(CUT_TEXTS), `${page} ${language}`).toEqual([])
        expect(await fontsNotWarmed(session), `${page} ${language}`).toEqual([])
        if (page === 'radar' && language === 'zh-CN') {
          // The radar's head moves the window on every drag of a row. The
          // head is scrolled into view for the drags, and the page back to
          // where it was after them.
          const title = await session.execute<{ x: number; y: number }>(
            `const title = document.querySelector('[data-testid=radar-page] .head .title');
             window.__scrolledBack = [];
             for (let e = title.parentElement; e; e = e.parentElement) window.__scrolledBack.push([e, e.scrollTop]);
             title.scrollIntoView({ block: 'nearest' });
             const r = title.getBoundingClientRect();
             return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
          )
          expect(await dragWindowRepeatedly(id, { x: Math.round(title.x), y: Math.round(title.y) })).toEqual(EIGHT_DRAGS)
          await session.execute('for (const [e, top] of window.__scrolledBack) e.scrollTop = top')
        }
      }
      if (language === 'zh-CN') {
        await session.click('[data-testid="lang-toggle"]')
        await waitFor(session, async () => (await textOf(session, '[data-testid=page-title]')) === 'Pack guide')
      }
    }
    await session.click('#desktop-tab-overview')
    await waitFor(session, async () => (await textOf(session, '[data-testid=win-rate]')) === expected)
  })
})
