// The web view makes a font the first time it lays out text in a size,
// weight and style it has not met before, and on Linux that costs 8 to 10 ms
// each: fontconfig is asked for every family of the page's list in turn, and
// most of them (the other systems' fonts) are not there. A page that brings
// five or six new ones held its first visit 40 to 50 ms longer than every
// later one. So once the window is up, while the page is idle, every font the
// frame's pages use is made ahead, one at a time, by laying out a hidden word
// in it; the fonts stay in the web view's cache after the word is gone.

// Each font as `[control ][italic ]<weight> <size>px`: "control" for text in
// buttons and fields, which take the web view's own control font and not the
// page's. The end-to-end tests of the dashboard's pages and of the assistant
// check that every page of the frame shows only fonts of this list.
export const FRAME_FONTS: readonly string[] = [
  '400 11px',
  '400 12px',
  '400 13px',
  'italic 400 12px',
  '600 12px',
  '600 13px',
  '700 9px',
  '700 11px',
  '700 12px',
  '700 13px',
  '700 14px',
  '700 15px',
  '700 16px',
  '700 17px',
  '700 18px',
  '700 20px',
  '700 24px',
  '800 9px',
  '800 11px',
  '800 12px',
  '800 16px',
  '800 20px',
  '800 24px',
  'control 400 11px',
  'control 400 12px',
  'control 400 12.5px',
  'control 400 14px',
  'control 600 13px',
  'control 700 11px',
  'control 700 12px',
  'control 700 13px',
  'control 800 13px',
]

// Latin, a figure and a Chinese character: the font itself and the fallback
// that draws the Chinese texts.
const SAMPLE = 'Ag0卡'
const FONT = /^(control )?(italic )?(\d+) ([\d.]+px)$/
// Long enough after the start for the window to be shown and first painted.
export const WARM_DELAY_MS = 1_000

function sample(font: string): HTMLElement | null {
  const parts = FONT.exec(font)
  if (!parts) return null
  const element = document.createElement(parts[1] ? 'button' : 'span')
  element.style.fontStyle = parts[2] ? 'italic' : 'normal'
  element.style.fontWeight = parts[3]
  element.style.fontSize = parts[4]
  element.textContent = SAMPLE
  return element
}

type Slice = (run: () => void) => void

const nextIdle: Slice = (run) => {
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(run)
  else setTimeout(run, 0)
}

// Starts the warming after WARM_DELAY_MS, one font a slice: an idle callback
// where the web view has them, else a task of its own, so a press or a frame
// waits at most for one font. Answers a stop, which also takes the hidden
// words away.
export function warmFonts(fonts: readonly string[] = FRAME_FONTS, slice: Slice = nextIdle): () => void {
  let stopped = false
  const holder = document.createElement('div')
  holder.setAttribute('aria-hidden', 'true')
  holder.style.cssText = 'position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none;contain:layout paint'
  const left = [...fonts]
  const delay = setTimeout(() => {
    document.body.append(holder)
    slice(step)
  }, WARM_DELAY_MS)
  function stop(): void {
    stopped = true
    clearTimeout(delay)
    holder.remove()
  }
  function step(): void {
    if (stopped) return
    const font = left.shift()
    if (font === undefined) return stop()
    const element = sample(font)
    if (element) {
      holder.append(element)
      // Laid out now, in this slice: that is what makes the font.
      void element.offsetWidth
    }
    slice(step)
  }
  return stop
}
