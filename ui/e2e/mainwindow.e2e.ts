// The main window as a player sees it on a desktop (a window manager and a
// compositing manager on a display of this file's own): at start, with no
// game, the dashboard frame; folded into the gem; the drawer folded to its
// icons; in both languages. The screenshots are the ones to look at.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { startProgram, waitFor, type Program, sleep } from './program'
import { keepScreenRegion, screenRect, startDesktop, type Desktop, windowAlphaAt, onScreen, settled } from './screen'
import type { Session } from './webdriver'
import { EIGHT_DRAGS, dragWindowRepeatedly, tapWindow, windowPlace, xdotool } from './windowDrag'


let desktop: Desktop
let work: string
let program: Program | null = null
const savedDisplay = process.env.DISPLAY

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnwick-desktop-'))
  desktop = await startDesktop(work)
  // Every X tool of this file (and every program it starts) uses this display.
  process.env.DISPLAY = desktop.display
})

afterAll(async () => {
  process.env.DISPLAY = savedDisplay
  await desktop?.stop()
  rmSync(work, { recursive: true, force: true })
})

afterEach(async () => {
  await program?.close()
  program = null
})

const rectOf = (session: Session, selector: string) =>
  session.execute<{ x: number; y: number; width: number; height: number }>(
    `const r = document.querySelector('${selector}').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
  )

const click = (session: Session, selector: string) => session.click(selector)

describe('the main window on a desktop', () => {
  it('opens on the dashboard frame at its size; folds into the gem and its drawer into icons, in both languages', async () => {
    const started = Date.now()
    program = await startProgram({ env: { DISPLAY: desktop.display } })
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
    // window manager keeps each move's release from the page. Nothing gets
    // selected on the way.
    const head = await rectOf(session, '.page-head')
    const brand = await rectOf(session, '.drawer-head .brand-name')
    const grip = { x: Math.round(head.x + head.width / 2), y: Math.round(head.y + 20) }
    const drawerGrip = { x: Math.round(brand.x + brand.width / 2), y: Math.round(brand.y + brand.height / 2) }
    expect(await tapWindow(id, grip)).toEqual({ x: 0, y: 0 })
    expect(await dragWindowRepeatedly(id, grip)).toEqual(EIGHT_DRAGS)
    expect(await dragWindowRepeatedly(id, drawerGrip, EIGHT_DRAGS.slice(0, 2))).toEqual(EIGHT_DRAGS.slice(0, 2))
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
      await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=gem]")'))
      const gem = await rectOf(session, '[data-testid="gem"]')
      // Its layout size: the pointer may rest on it, and hovering scales it.
      const gemSize = await session.execute<number[]>(
        'const g = document.querySelector("[data-testid=gem]"); return [g.offsetWidth, g.offsetHeight]',
      )
      expect(gemSize).toEqual([56, 56])
      await settled(session, id, { x: Math.round(gem.x + gem.width / 2), y: Math.round(gem.y + gem.height / 2) })
      const where = screenRect(id)
      keepScreenRegion(`main-gem-${language}.png`, {
        x: where.x + Math.round(gem.x),
        y: where.y + Math.round(gem.y),
        width: 56,
        height: 56,
      })

      await click(session, '[data-testid="gem"]')
      // The frame is back in the page before the window has grown back
      // around it (squeezed into the gem's window meanwhile); a click on it
      // lands only once it has its own size again, whole inside the view.
      await waitFor(session, () =>
        session.execute<boolean>(`const frame = document.querySelector("[data-testid=frame]");
          if (!frame) return false;
          const r = frame.getBoundingClientRect();
          return Math.round(r.width) === ${frame.width} && Math.round(r.height) === ${frame.height} &&
            r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;`),
      )
      if (language === 'zh-CN') {
        await click(session, '[data-testid="lang-toggle"]')
        await waitFor(session, () =>
          session.execute<boolean>('return document.querySelector("[data-testid=page-title]").textContent === "Overview"'),
        )
      }
    }
  })
})
