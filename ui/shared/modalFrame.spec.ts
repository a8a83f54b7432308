// The shared dialog frame: which of its parts answers a click or a press,
// and that Escape and the close button end it the same way.
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { setLocale } from '../boot/i18n'
import ModalFrame from './ModalFrame.vue'

const FRAME_EVENTS = ['close', 'backdrop-click', 'backdrop-press', 'head-press']
let frame: VueWrapper | null = null

afterEach(() => {
  frame?.unmount()
  frame = null
})

function open(): VueWrapper {
  setLocale('en-US')
  frame = mount(ModalFrame, {
    props: { open: true, label: 'Report a problem' },
    slots: { head: '<h2 class="title">Title</h2>', default: '<p class="body">Body</p>' },
    attachTo: document.body,
  })
  return frame
}

describe('the modal frame', () => {
  it('answers a click, a press or a key with the event of the part it lands on', async () => {
    interface Case {
      name: string
      act: (wrapper: VueWrapper) => Promise<void>
      emitted: string[]
    }
    const cases: Case[] = [
      { name: 'click on the backdrop', act: (w) => w.get('.modal-backdrop').trigger('click'), emitted: ['backdrop-click'] },
      { name: 'click inside the panel', act: (w) => w.get('.body').trigger('click'), emitted: [] },
      // A press is read from its mousedown, which every press brings (see
      // dragWindow.ts).
      { name: 'press on the backdrop', act: (w) => w.get('.modal-backdrop').trigger('mousedown'), emitted: ['backdrop-press'] },
      { name: 'press inside the panel', act: (w) => w.get('.body').trigger('mousedown'), emitted: [] },
      { name: 'press on the head', act: (w) => w.get('.title').trigger('mousedown'), emitted: ['head-press'] },
      { name: 'close button', act: (w) => w.get('.modal-close').trigger('click'), emitted: ['close'] },
      {
        name: 'Escape',
        act: async () => {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
        },
        emitted: ['close'],
      },
    ]
    for (const { name, act, emitted } of cases) {
      const wrapper = open()
      await nextTick()
      await act(wrapper)
      expect(Object.keys(wrapper.emitted()).filter((event) => FRAME_EVENTS.includes(event)), name).toEqual(emitted)
      wrapper.unmount()
      frame = null
    }
  })

  it('names its dialog for assistive tools, labels the close button in the locale, and draws nothing while closed', async () => {
    const wrapper = open()
    await nextTick()
    const dialog = wrapper.get('[role="dialog"]')
    expect(dialog.attributes('aria-label')).toBe('Report a problem')
    expect(dialog.attributes('aria-modal')).toBe('true')
    expect(wrapper.get('.modal-close').attributes('aria-label')).toBe('Close')
    expect(document.activeElement).toBe(dialog.element)
    await wrapper.setProps({ open: false })
    expect(wrapper.find('.modal-backdrop').exists()).toBe(false)
  })
})
