// The main window as a player sees it on a desktop (a window manager and a
// compositing manager on a display of this file's own): at start, with no
// game, the dashboard frame; folded into the gem; the drawer folded to its
// icons; in both languages. The screenshots are the ones to look at. Beside
// a game on a busy machine, every unfold brings the dashboard back whole at
// its place, and folds and unfolds keep the window above the game.
import { afterEach, describe, expect, it } from 'vitest'
import { holdGameProcessLock, startStandInGame, type StandInGame } from './game'
import { startLoad, stopLoad } from './load'
import { clickOn, frameShown, gemShown, placesBeside, rectOf } from './mainWindowPlaces'
import { present, startProgram, waitFor, type Program, sleep } from './program'
import {
  FLOATING_SETTINGS,
  activeWindow,
  desktopOfFile,
  floatingSettings,
  keepScreenRegion,
  onScreen,
  screenRect,
  settled,
  stackedAbove,
  viewable,
  windowAlphaAt,
} from './screen'
import type { Session } from './webdriver'
import { EIGHT_DRAGS, dragWindowRepeatedly, tapWindow, windowPlace, xdotool } from './windowDrag'

// Fold and unfold cycles beside the game, each way (Escape, the fold button)
// this many times, with this many busy processes and this many loops that
// start a program over and over beside them: a player's machine is rarely
// quiet, and the game's own lookups (which start a program) then take long
// enough to overlap a fold or an unfold. bench/ui/fold_cycles_bench.sh runs
// 40 of each under the same load.
const FOLD_CYCLES = Number(process.env.TARNWICK_FOLD_CYCLES ?? 10)
const FOLD_LOAD = Number(process.env.TARNWICK_FOLD_LOAD ?? 12)
const FOLD_SPAWNING_LOAD = Number(process.env.TARNWICK_FOLD_SPAWNING_LOAD ?? 16)
const GAME = { x: 160, y: 90, width: 1440, height: 810 }
// How long the window manager may take to show a window's settings once the
// window is on the screen: with them lost, they never come.
const SETTINGS_SHOWN_MS = 3000
// How long a fold or an unfold may take on the loaded machine before the
// window counts as stuck: one left at the gem's size never grows back by
// itself.
const UNFOLD_MS = 15000

let program: Program | null = null

const desk = desktopOfFile('desktop')

afterEach(async () => {
  await program?.close()
  program = null
})

const click = (session: Session, selector: string) => session.click(selector)

describe('the main window on a desktop', () => {
  it('opens on the dashboard frame at its size; folds into the gem and its drawer into icons, in both languages', async () => {
    const started = Date.now()
    program = await startProgram({ env: { DISPLAY: desk.display } })
    const session = program.session
    await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=frame]")'))
    const id = await onScreen(session)
    console.log(`[e2e] dashboard frame on screen ${Date.now() - started} ms after the program was started`)

    const frame = await rectOf(session, '[data-testid="frame"]')
    expect([frame.width, frame.height]).toEqual([920, 720])
    expect(await session.execute('return document.querySelector("[data-testid=page-title]").textContent')).toBe('概览')
    // The start's toast (the game reader is refused here) goes after 3.5 s.
    await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))

    // The heads move the window, and only while the button is held. A tap
    // (press and release at once, as a touchpad gives) leaves the window
    // where it was, not glued to the pointer; each of eight press, move and
    // release in a row moves it by as much as the pointer moved, though the
    // window manager keeps each move's release. Every press reaches the page
    // whole (its pointerdown with it), and the page hears no release and no
    // click of a head it drags the window by. Nothing gets selected on the
    // way.
    const head = await rectOf(session, '.page-head')
    const brand = await rectOf(session, '.drawer-head .brand-name')
    const grip = { x: Math.round(head.x + head.width / 2), y: Math.round(head.y + 20) }
    const drawerGrip = { x: Math.round(brand.x + brand.width / 2), y: Math.round(brand.y + brand.height / 2) }
    expect(await tapWindow(id, grip)).toEqual({ x: 0, y: 0 })
    await session.execute(`window.__heard = {};
      for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick', 'dblclick'])
        document.addEventListener(type, () => { window.__heard[type] = (window.__heard[type] || 0) + 1 }, true)`)
    expect(await dragWindowRepeatedly(id, grip)).toEqual(EIGHT_DRAGS)
    expect(await dragWindowRepeatedly(id, drawerGrip, EIGHT_DRAGS.slice(0, 2))).toEqual(EIGHT_DRAGS.slice(0, 2))
    expect(await session.execute('return window.__heard')).toEqual({ pointerdown: 10, mousedown: 10 })
    expect(await tapWindow(id, grip)).toEqual({ x: 0, y: 0 })
    // A sweep across the text of the page (the empty history's words, then
    // up over the head's title) selects nothing.
    const words = await rectOf(session, '.empty-desc')
    const moved = windowPlace(id)
    const from = { x: moved.x + Math.round(words.x) + 2, y: moved.y + Math.round(words.y) + 6 }
    xdotool('mousemove', from.x, from.y, 'mousedown', 1)
    for (const [dx, dy] of [[120, 10], [300, 20], [200, -200], [100, -(from.y - moved.y - Math.round(head.y) - 30)]]) {
      xdotool('mousemove', from.x + dx, from.y + dy)
      await sleep(30)
    }
    xdotool('mouseup', 1)
    expect(await session.execute<string>('return window.getSelection().toString()')).toBe('')
    expect(await session.execute<string>('return getComputedStyle(document.body).webkitUserSelect')).toBe('none')
    await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))

    const probe = { x: Math.round(frame.x) + 100, y: Math.round(frame.y) + 30 }
    for (const language of ['zh-CN', 'en-US']) {
      await settled(session, id, probe)
      const window = screenRect(id)
      keepScreenRegion(`main-dashboard-${language}.png`, window)
      // Around the frame the page leaves the window transparent; inside it,
      // the frame is opaque.
      expect(windowAlphaAt(id, 4, 4)).toBe(0)
      expect(windowAlphaAt(id, probe.x, probe.y)).toBe(255)

      await click(session, '[data-testid="drawer-toggle"]')
      await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=drawer]").getBoundingClientRect().width === 64'))
      await settled(session, id, probe)
      keepScreenRegion(`main-drawer-collapsed-${language}.png`, screenRect(id))
      await click(session, '[data-testid="drawer-toggle"]')

      await click(session, '[data-testid="collapse"]')
      // At its layout size (the pointer may rest on it, and hovering scales
      // it), whole in the gem's window once the window has shrunk.
      await waitFor(session, () => gemShown(session))
      const gem = await rectOf(session, '[data-testid="gem"]')
      await settled(session, id, { x: Math.round(gem.x + gem.width / 2), y: Math.round(gem.y + gem.height / 2) })
      const where = screenRect(id)
      keepScreenRegion(`main-gem-${language}.png`, {
        x: where.x + Math.round(gem.x),
        y: where.y + Math.round(gem.y),
        width: 56,
        height: 56,
      })

      await click(session, '[data-testid="gem"]')
      // A click on the frame lands only once it has its own size again.
      await waitFor(session, () => frameShown(session))
      if (language === 'zh-CN') {
        await click(session, '[data-testid="lang-toggle"]')
        await waitFor(session, () =>
          session.execute<boolean>('return document.querySelector("[data-testid=page-title]").textContent === "Overview"'),
        )
      }
    }
  })

  // Each cycle may take several seconds on the loaded machine.
  const foldCyclesTimeout = { timeout: 120000 + FOLD_CYCLES * 2 * 20000 }
  it('unfolds the dashboard whole at its place on a busy machine, and keeps the window above the game, off the taskbar and the pager and on every workspace through every fold and unfold', foldCyclesTimeout, async () => {
    const releaseLock = await holdGameProcessLock()
    let game: StandInGame | null = null
    try {
      game = await startStandInGame(desk.display, GAME)
      program = await startProgram({ env: { DISPLAY: desk.display } })
      const session = program.session
      await waitFor(session, () => present(session, '[data-testid="frame"]'))
      const id = await onScreen(session)
      const beside = screenRect(game.windowId)
      const { dashboard, gem } = placesBeside(beside)
      const shownAt = (place: typeof gem) => viewable(id) && JSON.stringify(screenRect(id)) === JSON.stringify(place)
      await waitFor(null, () => shownAt(dashboard))
      await waitFor(session, () => frameShown(session))
      // The start's toast (the game reader is refused here) would lie over the gem.
      await waitFor(session, async () => !(await present(session, '[data-testid="toast"]')))

      // What went wrong, cycle by cycle; a cycle that loses the settings or
      // lets the game cover the window is noted and the next one goes on. A
      // fold or an unfold that leaves the window anywhere but the gem's or
      // the dashboard's size and place (or the page without the gem or the
      // frame) is noted as stuck, and ends the cycles: the window has no
      // way back.
      const lost: string[] = []
      const covered: string[] = []
      const stuck: string[] = []
      const settingsKept = (when: string) =>
        waitFor(null, () => floatingSettings(id).join() === FLOATING_SETTINGS.join(), SETTINGS_SHOWN_MS).catch(() =>
          lost.push(`${when}: ${floatingSettings(id).join(', ') || 'none'}`),
        )
      // One cycle: a click on the dashboard gives it the keyboard, the way
      // folds it, a click on the gem unfolds it, a click into the game.
      let cycles = 0
      const within = (ms: number, condition: () => Promise<boolean>) =>
        waitFor(session, condition, ms).then(
          () => true,
          () => false,
        )
      const placeText = async () =>
        `${JSON.stringify(screenRect(id))}, the page ${await session.execute<number>('return window.innerWidth').catch(() => NaN)} wide`
      const cycleMs: number[] = []
      const foldAndUnfold = async (way: string, name: string) => {
        cycles++
        const started = Date.now()
        await clickOn(session, id, '[data-testid="page-title"]')
        await waitFor(null, () => activeWindow() === Number(id))
        if (way === 'Escape') xdotool('key', 'Escape')
        else await clickOn(session, id, '[data-testid="collapse"]')
        if (!(await within(UNFOLD_MS, async () => shownAt(gem) && (await gemShown(session))))) {
          stuck.push(`folded by ${name}: ${await placeText()}`)
          return false
        }
        await settingsKept(`folded by ${name}`)
        await clickOn(session, id, '[data-testid="gem"]')
        if (!(await within(UNFOLD_MS, async () => shownAt(dashboard) && (await frameShown(session))))) {
          stuck.push(`unfolded after ${name}: ${await placeText()}`)
          return false
        }
        await settingsKept(`unfolded after ${name}`)
        const clicks = game!.clicks().length
        xdotool('mousemove', beside.x + 80, beside.y + 60, 'click', 1)
        await waitFor(null, () => game!.clicks().length > clicks)
        if (!stackedAbove(id, game!.windowId)) {
          covered.push(name)
          xdotool('windowactivate', id)
          await waitFor(null, () => activeWindow() === Number(id))
        }
        cycleMs.push(Date.now() - started)
        return true
      }
      startLoad(FOLD_LOAD, FOLD_SPAWNING_LOAD)
      cycling: for (let cycle = 1; cycle <= FOLD_CYCLES; cycle++)
        for (const way of ['Escape', 'the fold button'])
          if (!(await foldAndUnfold(way, `${way}, cycle ${cycle}`))) break cycling
      stopLoad()
      const unfolds = cycles
      // The dashboard above the game after a cycle, in both languages.
      for (const language of stuck.length === 0 ? ['zh-CN', 'en-US'] : []) {
        await session.execute(`window.__tarnwickAutomation.i18n.setLocale(${JSON.stringify(language)})`)
        await foldAndUnfold('Escape', `Escape, ${language}`)
        await settled(session, id, { x: 100, y: 30 })
        keepScreenRegion(`main-above-game-${language}.png`, beside, 0)
      }
      console.log(`[e2e] ${unfolds} folds and unfolds beside the game with ${FOLD_LOAD} busy processes and ` +
        `${FOLD_SPAWNING_LOAD} loops starting programs: stuck ${stuck.length} times, ` +
        `settings lost ${lost.length} times, covered by the game ${covered.length} times; ` +
        `a cycle took ${Math.max(0, ...cycleMs)} ms at most`)
      expect({ stuck, lost, covered }).toEqual({ stuck: [], lost: [], covered: [] })
    } finally {
      stopLoad()
      await program?.close()
      program = null
      await game?.stop()
      await releaseLock()
    }
  })
})
