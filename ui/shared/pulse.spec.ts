import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { PULSE_HALF_BEAT_MS, pulseRunning, resetPulseForTests, usePulse } from './pulse'

// A mark that pulses while `on` holds.
const Mark = defineComponent({
  props: { on: { type: Boolean, default: true } },
  setup(props) {
    const dim = usePulse(() => props.on)
    return () => h('span', { class: { dim: dim.value } })
  },
})

function setHidden(hidden: boolean): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') })
  document.dispatchEvent(new Event('visibilitychange'))
}

beforeEach(() => {
  vi.useFakeTimers()
  resetPulseForTests()
  setHidden(false)
})

afterEach(() => {
  resetPulseForTests()
  vi.useRealTimers()
})

describe('the pulse clock', () => {
  it('is one timer for every mark, steps them together, and stops with the last mark on screen', async () => {
    const timers = vi.spyOn(globalThis, 'setInterval')
    const first = mount(Mark)
    const second = mount(Mark)
    expect(timers).toHaveBeenCalledTimes(1)
    expect(pulseRunning()).toBe(true)
    vi.advanceTimersByTime(PULSE_HALF_BEAT_MS)
    await first.vm.$nextTick()
    expect([first.classes(), second.classes()]).toEqual([['dim'], ['dim']])
    vi.advanceTimersByTime(PULSE_HALF_BEAT_MS)
    await first.vm.$nextTick()
    expect(first.classes()).toEqual([])

    first.unmount()
    expect(pulseRunning()).toBe(true)
    second.unmount()
    expect(pulseRunning()).toBe(false)
  })

  it('runs only while some pulse is on and the window is shown', async () => {
    const mark = mount(Mark, { props: { on: false } })
    expect(pulseRunning()).toBe(false)
    await mark.setProps({ on: true })
    expect(pulseRunning()).toBe(true)
    setHidden(true)
    expect(pulseRunning()).toBe(false)
    setHidden(false)
    expect(pulseRunning()).toBe(true)
    await mark.setProps({ on: false })
    expect(pulseRunning()).toBe(false)
    mark.unmount()
  })
})
