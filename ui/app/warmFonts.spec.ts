import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { WARM_DELAY_MS, warmFonts } from './warmFonts'

const FONTS = ['700 16px', 'italic 400 12px', 'control 800 13px']

// The hidden words laid out so far, as tag, style and weight and size.
const words = () =>
  [...document.querySelectorAll('[aria-hidden=true] > *')].map((element) => {
    const { fontStyle, fontWeight, fontSize } = (element as HTMLElement).style
    return `${element.tagName.toLowerCase()} ${fontStyle} ${fontWeight} ${fontSize}`
  })

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('the fonts made ahead', () => {
  it('waits for the start, makes one font a slice, the controls in a button, and leaves nothing behind', () => {
    const slices: Array<() => void> = []
    warmFonts(FONTS, (run) => slices.push(run))
    vi.advanceTimersByTime(WARM_DELAY_MS - 1)
    expect(slices).toHaveLength(0)
    vi.advanceTimersByTime(1)
    const made: string[][] = []
    while (slices.length > 0) {
      slices.shift()!()
      made.push(words())
    }
    expect(made).toEqual([
      ['span normal 700 16px'],
      ['span normal 700 16px', 'span italic 400 12px'],
      ['span normal 700 16px', 'span italic 400 12px', 'button normal 800 13px'],
      [],
    ])
  })

  it('stopped, takes its words away and makes no more', () => {
    const slices: Array<() => void> = []
    const stop = warmFonts(FONTS, (run) => slices.push(run))
    vi.advanceTimersByTime(WARM_DELAY_MS)
    slices.shift()!()
    stop()
    expect(words()).toEqual([])
    slices.shift()!()
    expect(words()).toEqual([])
    expect(slices).toHaveLength(0)
  })
})
