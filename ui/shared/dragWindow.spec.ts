// A press on a window's head: which presses move the window, and how the move
// falls back from the core to the shell.
import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, type Harness } from '../bridge/harness'
import { dragFromHead } from './dragWindow'

const HEAD = `
  <header class="head">
    <h2 class="title">Title <span class="badge">Badge</span></h2>
    <button type="button"><svg class="icon"></svg></button>
    <a href="#">link</a>
    <input />
    <select></select>
    <textarea></textarea>
  </header>`

function head(): HTMLElement {
  document.body.innerHTML = HEAD
  const element = document.querySelector<HTMLElement>('.head')!
  element.addEventListener('mousedown', dragFromHead)
  return element
}

function core(answers: Parameters<typeof createHarness>[0]): Harness {
  const harness = createHarness(answers)
  setBridge(harness.bridge)
  return harness
}

const press = (target: Element, button = 0) =>
  target.dispatchEvent(new MouseEvent('mousedown', { button, buttons: 1 << button, bubbles: true }))

afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('a press on a head', () => {
  it('moves the window for the primary button outside the head\'s controls, once per press', async () => {
    const cases: Array<{ name: string; at: string; button?: number; drags: number }> = [
      { name: 'the head itself', at: '.head', drags: 1 },
      { name: 'its title', at: '.title', drags: 1 },
      { name: 'a badge in the title', at: '.badge', drags: 1 },
      { name: 'the secondary button', at: '.title', button: 2, drags: 0 },
      { name: 'the middle button', at: '.title', button: 1, drags: 0 },
      { name: 'an icon inside a button', at: '.icon', drags: 0 },
      { name: 'a button', at: 'button', drags: 0 },
      { name: 'a link', at: 'a', drags: 0 },
      { name: 'an input', at: 'input', drags: 0 },
      { name: 'a list', at: 'select', drags: 0 },
      { name: 'a text area', at: 'textarea', drags: 0 },
    ]
    for (const { name, at, button, drags } of cases) {
      const harness = core({ start_drag_window: () => null })
      head()
      press(document.querySelector(at)!, button)
      await flushPromises()
      expect(harness.callsOf('start_drag_window'), name).toHaveLength(drags)
    }
  })

  it('falls back to the shell\'s own move when the core cannot move the window, and only logs a second failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const harness = core({
      start_drag_window: () => Promise.reject('no main window'),
      'plugin:window|start_dragging': () => null,
    })
    press(head())
    await flushPromises()
    expect(harness.callsOf('plugin:window|start_dragging')).toHaveLength(1)
    expect(warn).not.toHaveBeenCalled()

    harness.answer('plugin:window|start_dragging', () => Promise.reject('no window'))
    press(head())
    await flushPromises()
    expect(harness.callsOf('plugin:window|start_dragging')).toHaveLength(2)
    expect(warn).toHaveBeenCalledWith('[tarnwick] dragging the window failed:', 'no window')
  })
})
