// Window "main" beside a game, as the player sees it: where the dashboard and
// the gem belong, whether the page shows either whole at its size, and real
// clicks of the X server's pointer on the page's elements.
import { screenRect } from './screen'
import type { Session } from './webdriver'
import { xdotool } from './windowDrag'

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

export const rectOf = (session: Session, selector: string) =>
  session.execute<Rect>(
    `const r = document.querySelector('${selector}').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
  )

// A real click of the X server's pointer on the middle of an element.
export async function clickOn(session: Session, windowId: string, selector: string): Promise<void> {
  const box = await rectOf(session, selector)
  const place = screenRect(windowId)
  xdotool('mousemove', Math.round(place.x + box.x + box.width / 2), Math.round(place.y + box.y + box.height / 2), 'click', 1)
}

// The expanded dashboard centred on the game window, and the gem at its
// bottom-right corner, as the screen shows them.
export function placesBeside(game: Rect): { dashboard: Rect; gem: Rect } {
  return {
    dashboard: { x: game.x + (game.width - 920) / 2, y: game.y + (game.height - 720) / 2, width: 920, height: 720 },
    gem: { x: game.x + game.width - 68 - 18, y: game.y + game.height - 68 - 135, width: 68, height: 68 },
  }
}

// The frame (or the gem) is in the page, at its own size and whole inside
// the view, and the view has the size of its window (when given): after a
// fold or an unfold the page may show it before the window has its new size.
interface Size {
  width: number
  height: number
}
const shownWhole = (session: Session, selector: string, size: Size, view: Size | null = null) =>
  session.execute<boolean>(`const shown = document.querySelector(${JSON.stringify(selector)});
    if (!shown) return false;
    const r = shown.getBoundingClientRect();
    const view = ${JSON.stringify(view)};
    return shown.offsetWidth === ${size.width} && shown.offsetHeight === ${size.height} &&
      r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight &&
      (!view || (window.innerWidth === view.width && window.innerHeight === view.height));`)
export const frameShown = (session: Session) => shownWhole(session, '[data-testid="frame"]', { width: 920, height: 720 })
export const gemShown = (session: Session) =>
  shownWhole(session, '[data-testid="gem"]', { width: 56, height: 56 }, { width: 68, height: 68 })
