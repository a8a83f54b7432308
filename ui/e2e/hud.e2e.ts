// The in-match HUD in the real program on a desktop (window manager and
// compositor): a stand-in game window, a real game's Power.log written into a
// fresh home folder's log folder at ten times the game's own pace, the deck
// the game logged into Decks.log, the card art and the mulligan statistics
// from loopback stand-ins. The HUD must lie over the game window, show what
// the core's snapshot holds, let clicks outside its panels reach the game,
// and leave screenshots of the mulligan, the middle and the end of the game
// in both languages.
import { execFileSync } from 'node:child_process'
import { copyFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { expect, it } from 'vitest'
import { startArtServer, type ArtServer } from './cardArt'
import { FIXTURE_LOGS, PacedLog, gameLogFolder, holdGameProcessLock, startStandInGame, type StandInGame } from './game'
import { startMulliganApi, type MulliganApi } from './mulliganApi'
import { makeHome, present, sleep, startProgram, waitFor, type Program } from './program'
import { NAMES_FIT, crop, hudOverGame, keepPart, keepRgb, leftBehind, pixelsOverGame, type Box } from './hudPictures'
import { desktopOfFile, mainWindowId, pixels, screenPicture, screenRect, shownMainWindow, viewable } from './screen'
import type { Session } from './webdriver'
import { dragWindowRepeatedly, pressMoveRelease, xdotool, type Offset } from './windowDrag'

const LOG = 'hstd-174258-ranked-standard-loss.power.log'
const DECKS_LOG = join(__dirname, 'fixtures', 'hstd-174258-ranked-standard-loss.decks.log')
const PACE = 10
const GAME = { x: 160, y: 90, width: 1440, height: 810 }
const LATE_TURN = 15
// How long the player panel stays folded while its turn clock must go on.
const FOLDED_MS = 3000
const quantile = (values: number[], q: number) => [...values].sort((a, b) => a - b)[Math.max(0, Math.ceil(values.length * q) - 1)]
const median = (values: number[]) => quantile(values, 0.5)
const p90 = (values: number[]) => quantile(values, 0.9)

let home: string
let program: Program | null = null
let game: StandInGame | null = null
let releaseLock: (() => Promise<void>) | null = null
let art: ArtServer | null = null
let api: MulliganApi | null = null

// ---------------------------------------------------------------------------

const desk = desktopOfFile('hud', async () => {
  await program?.close()
  await game?.stop()
  await releaseLock?.()
  await art?.close()
  await api?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

interface Snapshot {
  in_match: boolean
  turn: number
  player_class: string
  player_deck: { cards: Array<{ card_id: string; count: number }>; remaining_count: number }
  mulligan_state: { is_mulligan_active: boolean; is_mulligan_done: boolean; offered_cards: Array<{ card_id: string }> }
}

const trackerState = (session: Session) =>
  session.executeAsync<Snapshot>(
    `const done = arguments[0]; window.__TARNWICK__.invoke('get_tracker_state').then(done, () => done(null))`,
  )

const boxOf = (session: Session, selector: string) =>
  session.execute<Box>(
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
  )

// The page has drawn its latest state and the screen shows the game window
// with the HUD over it.
async function settled(session: Session, probe: { x: number; y: number }): Promise<void> {
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  const file = join(desk.work, 'probe.png')
  await waitFor(null, () => {
    const [r, g, b] = pixels(screenPicture(file), { ...probe, width: 1, height: 1 })
    return r + g + b > 30
  })
}

async function setLocale(session: Session, locale: string): Promise<void> {
  await session.execute(`window.__tarnwickAutomation.i18n.setLocale(${JSON.stringify(locale)})`)
}

const hudPicture = () => hudOverGame(game!.windowId, mainWindowId(), desk.work)

function keepComposite(name: string): void {
  const picture = hudPicture()
  keepRgb(name, picture.width, picture.height, picture.composite)
}

// Screenshots of the game window with the HUD over it, in both languages.
async function keepBothLocales(session: Session, name: string, probeSelector: string): Promise<void> {
  const main = screenRect(await shownMainWindow())
  for (const locale of ['zh-CN', 'en-US']) {
    await setLocale(session, locale)
    const box = await boxOf(session, probeSelector)
    await settled(session, { x: main.x + Math.round(box.x + box.width / 2), y: main.y + Math.round(box.y + 8) })
    await waitFor(null, () => {
      keepComposite(`hud-${name}-${locale}.png`)
      return true
    })
  }
  await setLocale(session, 'zh-CN')
}

// Drags a HUD panel by its title bar with the X server's pointer, once the
// window takes the pointer there (over the game it lets the pointer through
// but for the HUD's panels); answers how far the panel moved.
async function dragPanel(session: Session, panel: string, title: string, move: Offset): Promise<Offset> {
  const before = await boxOf(session, panel)
  const grip = await boxOf(session, title)
  const main = screenRect(mainWindowId()!)
  const at = { x: main.x + Math.round(grip.x + grip.width / 2), y: main.y + Math.round(grip.y + grip.height / 2) }
  await session.execute(`window.__overTitle = false;
    document.querySelector(${JSON.stringify(title)}).addEventListener('pointerover', () => { window.__overTitle = true }, { once: true })`)
  xdotool('mousemove', at.x, at.y)
  await waitFor(session, () => session.execute<boolean>('return window.__overTitle'))
  await pressMoveRelease(at, move)
  const moved = async () => {
    const after = await boxOf(session, panel)
    return { x: Math.round(after.x - before.x), y: Math.round(after.y - before.y) }
  }
  await waitFor(session, async () => JSON.stringify(await moved()) === JSON.stringify(move), 5000).catch(() => {})
  return moved()
}

// Whether one of the program's tooltip windows is on the screen.
function tooltipShown(): boolean {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', '^tarnwick$'], { encoding: 'utf8' }).trim().split('\n')
    return ids.some((id) => id !== '' && /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' })))
  } catch {
    return false // xdotool answers 1 when it finds no window
  }
}

// The game itself takes about 50 s at ten times its pace; the game-process
// lock may first have to wait for other tests of the machine.
const TEST_TIMEOUT_MS = 600_000

it('lays the HUD over a game played from a real log, shows the snapshot, and lets clicks outside it through', async () => {
  releaseLock = await holdGameProcessLock()
  game = await startStandInGame(desk.display, GAME)
  home = makeHome()
  const logs = gameLogFolder(home)
  copyFileSync(DECKS_LOG, join(logs, 'Decks.log'))
  const log = new PacedLog(join(FIXTURE_LOGS, LOG), join(logs, 'Power.log'), PACE)

  art = await startArtServer()
  const artBase = art.base
  api = await startMulliganApi()
  const apiBase = api.base
  program = await startProgram({
    home,
    env: { DISPLAY: desk.display, TARNWICK_CARD_ART_BASE: artBase, TARNWICK_API_BASE: apiBase },
  })
  const session = program.session
  // Arrival of each snapshot to the HUD laid out (the page's handlers, Vue's
  // render and patch, style and layout) and to the end of the next frame,
  // which paints it. This listener is the page's first, so a promise chained
  // twice from it settles after the update Vue queued from the HUD's own.
  await session.executeAsync(`const done = arguments[0];
    window.__hudTimes = [];
    window.__hudPayloads = [];
    window.__TARNWICK__.listen('hs-tracker-update', (event) => {
      if (window.__hudReplaying) return;
      const start = performance.now();
      const turn = event.payload && event.payload.turn;
      const record = { turn, laidOut: 0, painted: 0 };
      window.__hudTimes.push(record);
      if (turn >= ${LATE_TURN}) window.__hudPayloads.push(event.payload);
      Promise.resolve().then(() => Promise.resolve()).then(() => {
        document.body.getBoundingClientRect();
        record.laidOut = performance.now() - start;
      });
      requestAnimationFrame(() => {
        const after = new MessageChannel();
        after.port1.onmessage = () => { record.painted = performance.now() - start; };
        after.port2.postMessage(0);
      });
    }).then(() => done());`)

  // Before the match the player moves the dashboard by its head: the window
  // manager runs that move and keeps the release that ends it.
  await waitFor(session, () => present(session, '[data-testid="frame"]'))
  const frameId = await shownMainWindow()
  await waitFor(null, () => viewable(frameId) && screenRect(frameId).width === 920)
  // The start's toast lies over the head until it goes.
  await waitFor(session, async () => !(await present(session, '[data-testid="toast"]')))
  const head = await boxOf(session, '.page-head')
  const headDrag = { x: -60, y: 48 }
  expect(await dragWindowRepeatedly(frameId, { x: Math.round(head.x + head.width / 2), y: Math.round(head.y + 20) }, [headDrag])).toEqual([
    headDrag,
  ])

  const step = (what: string) => console.log(`[e2e] hud: ${what} after ${((Date.now() - started) / 1000).toFixed(1)} s`)
  const started = Date.now()

  // The mulligan: keep-rate badges over the offered cards.
  await log.writeUntil(log.indexOf(/SendChoices\(\) - id=1 ChoiceType=MULLIGAN/))
  step('mulligan written')
  await waitFor(session, () => present(session, '[data-testid="battle-overlay"]'), 60000)
  step('battle overlay mounted')
  const mulligan = await trackerState(session)
  expect(mulligan.mulligan_state.is_mulligan_active).toBe(true)
  await waitFor(session, () => present(session, '[data-testid="keep-badge"]'))
  step('keep rates shown')
  // The program sends its usage events to the same server.
  const statsRequests = api.requests.filter((r) => r.startsWith('/api/v1/mulligan/stats'))
  expect(statsRequests).toHaveLength(1)
  const asked = new URL(statsRequests[0], 'http://x').searchParams
  expect(asked.get('player_class')).toBe(mulligan.player_class)
  const offeredIds = mulligan.mulligan_state.offered_cards.map((c) => c.card_id)
  for (const id of offeredIds) expect(asked.get('card_ids')!.split(',')).toContain(id)
  await keepBothLocales(session, 'mulligan', '[data-testid="keep-badge"]')

  // After the mulligan: the trackers over the game window, the deck as the
  // Decks.log named it.
  await log.writeUntil(log.indexOf(/GameEntity tag=TURN value=3\b/))
  await waitFor(session, () => present(session, '[data-testid="player-tracker"]'))
  step('trackers shown')
  await waitFor(session, async () => (await trackerState(session)).player_deck.remaining_count > 0)
  step('deck known')
  const gameRect = screenRect(game.windowId)
  const mainId = await shownMainWindow()
  // The align timer puts the window over the game within a second or so.
  await waitFor(null, () => JSON.stringify(screenRect(mainId)) === JSON.stringify(gameRect))
  for (const panel of ['[data-testid="player-panel"]', '[data-testid="opponent-panel"]']) {
    const box = await boxOf(session, panel)
    expect(box.x).toBeGreaterThanOrEqual(0)
    expect(box.x + box.width).toBeLessThanOrEqual(gameRect.width)
    expect(box.y + box.height).toBeLessThanOrEqual(gameRect.height)
  }
  expect(await present(session, '[data-testid="keep-badge"]')).toBe(false)
  // The first press, move and release on each panel's title bar moves that
  // panel as far as the pointer moved, the head drag before the match
  // notwithstanding; a double click on the title bar puts it back.
  const panels = [
    { name: 'player', move: { x: -120, y: 60 } },
    { name: 'opponent', move: { x: 120, y: 60 } },
  ]
  const homes: Box[] = []
  for (const { name, move } of panels) {
    const panel = `[data-testid="${name}-panel"]`
    homes.push(await boxOf(session, panel))
    expect({ name, moved: await dragPanel(session, panel, `[data-testid="${name}-tracker-title"]`, move) }).toEqual({ name, moved: move })
  }
  step('each panel moved on its first press')
  // A title bar names its side in full as a tooltip, which the web view
  // shows in a window of its own once the pointer rests there (soon enough on
  // a busy machine). The HUD's picture is taken with the pointer over a free
  // part of the game, where no tooltip stands over the window.
  xdotool('mousemove', gameRect.x + Math.round(gameRect.width * 0.5), gameRect.y + Math.round(gameRect.height * 0.45))
  await waitFor(null, () => !tooltipShown())
  await keepBothLocales(session, 'panels-moved', '[data-testid="player-tracker-handle"]')
  for (const [index, { name }] of panels.entries()) {
    await session.execute(`document.querySelector('[data-testid="${name}-tracker-handle"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`)
    await waitFor(session, async () => JSON.stringify(await boxOf(session, `[data-testid="${name}-panel"]`)) === JSON.stringify(homes[index]))
  }
  await keepBothLocales(session, 'early', '[data-testid="player-tracker-handle"]')

  // A click outside the panels reaches the game; the core passes it through.
  const before = game.clicks().length
  const free = { x: gameRect.x + Math.round(gameRect.width * 0.5), y: gameRect.y + Math.round(gameRect.height * 0.45) }
  execFileSync('xdotool', ['mousemove', String(free.x), String(free.y), 'click', '1'])
  await waitFor(null, () => game!.clicks().length > before)
  step('a click reached the game')
  const [cx, cy] = game.clicks().at(-1)!.split(' ').map(Number)
  expect(Math.abs(cx - (free.x - gameRect.x))).toBeLessThanOrEqual(1)
  expect(Math.abs(cy - (free.y - gameRect.y))).toBeLessThanOrEqual(1)

  // The middle of the game: the deck section shows what the snapshot holds.
  await log.writeUntil(log.indexOf(/GameEntity tag=TURN value=17\b/))
  await waitFor(session, async () => (await trackerState(session)).turn >= 16)
  await waitFor(session, async () => {
    const snapshot = await trackerState(session)
    const shown = await session.execute<{ header: string; rows: string[] }>(`
      const section = document.querySelector('[data-testid="deck-section"]');
      return {
        header: section.querySelector('[data-testid="deck-count"]').textContent.trim(),
        rows: [...section.querySelectorAll('[data-testid="deck-card-tile"]')].map((tile) => tile.dataset.cardTileId + ':' +
          (tile.querySelector('[data-testid="tile-count"]') ? tile.querySelector('[data-testid="tile-count"]').textContent.trim() : '1')),
      };`)
    const expected = snapshot.player_deck.cards.filter((c) => c.count > 0).map((c) => `${c.card_id}:${c.count}`)
    return shown.header === String(snapshot.player_deck.remaining_count) && JSON.stringify(shown.rows) === JSON.stringify(expected)
  })
  step('deck section matches the snapshot')
  await keepBothLocales(session, 'midgame', '[data-testid="player-tracker-handle"]')

  // Folding and unfolding the player panel keeps its turn clock: the
  // countdown goes on from where it was, it does not start the turn afresh.
  const clock = async () => {
    const text = await session.execute<string>('return document.querySelector("[data-testid=turn-countdown]").textContent.trim()')
    const [minutes, seconds] = text.split(':').map(Number)
    return minutes * 60 + seconds
  }
  const toggleButton = 'document.querySelector("[data-testid=player-tracker-toggle]").click()'
  await waitFor(session, () => present(session, '[data-testid="turn-countdown"]'))
  const beforeFold = await clock()
  await session.execute(toggleButton)
  await waitFor(session, async () => !(await present(session, '[data-testid="turn-countdown"]')))
  await sleep(FOLDED_MS)
  await session.execute(toggleButton)
  await waitFor(session, () => present(session, '[data-testid="turn-countdown"]'))
  const afterFold = await clock()
  expect(beforeFold).toBeGreaterThan(FOLDED_MS / 1000)
  expect(afterFold).toBeLessThan(beforeFold)
  expect(afterFold).toBeGreaterThan(beforeFold - 30)
  step('the turn clock kept running through a fold')

  // Every name of the player panel whole (two lines at most) and the turn's
  // number shown, over games 1280 and 1440 wide; the panel kept in pictures
  // at 1280, 1440 and 1920, in both languages.
  for (const size of [{ width: 1440, height: 810 }, { width: 1280, height: 720 }, { width: 1920, height: 1080 }]) {
    const at = size.width === 1920 ? { x: 0, y: 0 } : { x: GAME.x, y: GAME.y }
    execFileSync('xdotool', ['windowsize', game.windowId, String(size.width), String(size.height), 'windowmove', game.windowId, String(at.x), String(at.y)])
    await waitFor(null, () => {
      const rect = screenRect(game!.windowId)
      return rect.width === size.width && JSON.stringify(screenRect(mainId)) === JSON.stringify(rect)
    })
    await waitFor(session, () => session.execute<boolean>(`return window.innerWidth === ${size.width}`))
    for (const locale of ['zh-CN', 'en-US']) {
      await setLocale(session, locale)
      await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      const fit = await session.execute<{ cut: string[]; names: number; turnShown: boolean }>(NAMES_FIT)
      if (size.width < 1920) {
        expect(fit.names).toBeGreaterThan(5)
        expect({ size: size.width, locale, cut: fit.cut }).toEqual({ size: size.width, locale, cut: [] })
        expect(fit.turnShown).toBe(true)
      }
      const box = await boxOf(session, '[data-testid="player-panel"]')
      const main = screenRect(mainId)
      await settled(session, { x: main.x + Math.round(box.x + box.width / 2), y: main.y + Math.round(box.y + 8) })
      keepPart(hudPicture(), `hud-player-panel-${size.width}-${locale}.png`, box)
    }
  }
  await setLocale(session, 'zh-CN')
  execFileSync('xdotool', ['windowsize', game.windowId, String(GAME.width), String(GAME.height), 'windowmove', game.windowId, String(GAME.x), String(GAME.y)])
  await waitFor(null, () => JSON.stringify(screenRect(mainId)) === JSON.stringify(screenRect(game!.windowId)) && screenRect(mainId).width === GAME.width)
  await waitFor(session, () => session.execute<boolean>(`return window.innerWidth === ${GAME.width}`))
  step('names fit the player panel at 1280 and 1440')

  // The end: the last turn, before the game is over.
  await log.writeUntil(log.indexOf(/tag=PLAYSTATE value=CONCEDED/))
  await waitFor(session, async () => (await trackerState(session)).turn >= 23)
  await keepBothLocales(session, 'end', '[data-testid="player-tracker-handle"]')
  // The captions of drawn turns fit their slots whole ("第23回").
  const captions = await session.execute<Array<{ text: string; cut: boolean }>>(`
    return [...document.querySelectorAll('[data-testid="opponent-slot-caption"]')]
      .map((caption) => ({ text: caption.textContent.trim(), cut: caption.scrollWidth > caption.clientWidth }))
      .filter((caption) => /^第\\d+回$/.test(caption.text));`)
  expect(captions.length).toBeGreaterThan(0)
  expect(captions.filter((caption) => caption.cut)).toEqual([])
  // The late-game snapshots again, in their order, straight into the page:
  // where the time from arrival to paint goes, free of the core's pace.
  const phases = await session.executeAsync<Array<{ handled: number; rendered: number; laidOut: number; painted: number }>>(`
    const done = arguments[0];
    const payloads = window.__hudPayloads;
    const results = [];
    let index = 0;
    window.__hudReplaying = true;
    const next = () => {
      if (index >= payloads.length) { window.__hudReplaying = false; done(results); return; }
      const text = JSON.stringify({ event: 'hs-tracker-update', payload: payloads[index++] });
      const start = performance.now();
      window.__TARNWICK_RECEIVE__(text);
      const handled = performance.now();
      // Vue's update was queued by the handler, so it runs before this.
      Promise.resolve().then(() => {
        const rendered = performance.now();
        document.body.getBoundingClientRect();
        const laidOut = performance.now();
        requestAnimationFrame(() => {
          const after = new MessageChannel();
          after.port1.onmessage = () => {
            results.push({ handled: handled - start, rendered: rendered - start, laidOut: laidOut - start, painted: performance.now() - start });
            setTimeout(next, 40);
          };
          after.port2.postMessage(0);
        });
      });
    };
    next();`)
  // The web view's own frame pace with nothing changing: the wait for the
  // next frame is part of every "painted" figure.
  const frames = await session.executeAsync<number[]>(`
    const done = arguments[0];
    const stamps = [];
    const tick = (now) => { stamps.push(now); if (stamps.length > 60) done(stamps.slice(1).map((t, i) => t - stamps[i])); else requestAnimationFrame(tick); };
    requestAnimationFrame(tick);`)
  console.log(`[e2e] HUD frame interval with nothing changing: p50 ${median(frames).toFixed(1)} / p90 ${p90(frames).toFixed(1)} ms`)
  // The least any visible change takes here to reach the end of a frame:
  // one number in the deck header, changed and changed back.
  const floor = await session.executeAsync<number[]>(`
    const done = arguments[0];
    const header = document.querySelector('[data-testid="deck-count"]');
    const kept = header.textContent;
    const results = [];
    const next = () => {
      if (results.length >= 40) { header.textContent = kept; done(results); return; }
      const start = performance.now();
      header.textContent = results.length % 2 ? kept : '99';
      requestAnimationFrame(() => {
        const after = new MessageChannel();
        after.port1.onmessage = () => { results.push(performance.now() - start); setTimeout(next, 40); };
        after.port2.postMessage(0);
      });
    };
    next();`)
  console.log(`[e2e] any visible change in the HUD to the end of its frame: p50 ${median(floor).toFixed(1)} / p90 ${p90(floor).toFixed(1)} ms`)
  const phase = (name: 'handled' | 'rendered' | 'laidOut' | 'painted') =>
    `${name} p50 ${median(phases.map((p) => p[name])).toFixed(1)} / p90 ${p90(phases.map((p) => p[name])).toFixed(1)} ms`
  console.log(`[e2e] ${phases.length} late-game snapshots replayed in the page: ${(['handled', 'rendered', 'laidOut', 'painted'] as const).map(phase).join(', ')}`)

  // Folded to its title bar, the panel leaves the game bare below it: in the
  // first picture that shows the folded toggle, nothing of the panel's body
  // is left (a transparent window repainted in place must not keep what the
  // page no longer draws).
  const toggleSelector = '[data-testid="player-tracker-toggle"]'
  const endPanel = await boxOf(session, '[data-testid="player-panel"]')
  const toggle = await boxOf(session, toggleSelector)
  const unfolded = crop(hudPicture(), toggle)
  await session.execute(`document.querySelector(${JSON.stringify(toggleSelector)}).click()`)
  await waitFor(session, async () => !(await present(session, '[data-testid="deck-section"]')))
  const folded = await boxOf(session, '[data-testid="player-panel"]')
  const below = leftBehind(endPanel, folded)
  expect(below.height).toBeGreaterThan(endPanel.height / 2)
  let picture = hudPicture()
  await waitFor(null, () => !crop((picture = hudPicture()), toggle).equals(unfolded))
  expect(pixelsOverGame(picture, below)).toBe(0)
  await keepBothLocales(session, 'folded', '[data-testid="player-tracker-handle"]')
  step('no paint left behind where the panel shrank')
  // Game over: the HUD goes.
  await log.writeUntil(log.lines.length)
  await waitFor(session, async () => !(await present(session, '[data-testid="player-tracker"]')))

  const times = await session.execute<Array<{ turn: number; laidOut: number; painted: number }>>('return window.__hudTimes')
  const late = times.filter((t) => t.turn >= LATE_TURN && t.painted > 0)
  console.log(
    `[e2e] hs-tracker-update to HUD, ${late.length} late-game snapshots (turn ${LATE_TURN}+): ` +
      `laid out p90 ${p90(late.map((t) => t.laidOut)).toFixed(1)} ms, next frame painted p90 ${p90(late.map((t) => t.painted)).toFixed(1)} ms`,
  )
  expect(late.length).toBeGreaterThan(10)
}, TEST_TIMEOUT_MS)
