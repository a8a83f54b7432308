import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { useModalFocusTrap } from './useModalFocusTrap'

const escaped: string[] = []

// A page with a button beside the dialog, and a dialog of three controls
// (one of them disabled).
const Page = defineComponent({
  setup() {
    const open = ref(false)
    const dialog = ref<HTMLElement | null>(null)
    useModalFocusTrap(open, dialog, () => {
      escaped.push('escape')
      open.value = false
    })
    return () =>
      h('div', [
        h('button', { id: 'outside', onClick: () => (open.value = true) }, 'open'),
        h('aside', { id: 'already-inert', inert: true }),
        open.value
          ? h('div', { ref: dialog, id: 'dialog', tabindex: -1 }, [
              h('button', { id: 'first' }, 'a'),
              h('button', { id: 'disabled', disabled: true }, 'b'),
              h('input', { id: 'last' }),
            ])
          : null,
      ])
  },
})

function key(name: string, shift = false): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, shiftKey: shift, bubbles: true, cancelable: true })
  ;(document.activeElement ?? window).dispatchEvent(event)
  return event
}

afterEach(() => {
  escaped.length = 0
  document.body.innerHTML = ''
})

describe('modal focus trap', () => {
  it('makes the rest of the page inert, cycles Tab inside the dialog, takes Escape first, and puts everything back', async () => {
    const page = mount(Page, { attachTo: document.body })
    const outside = document.getElementById('outside') as HTMLButtonElement
    outside.focus()
    outside.click()
    await nextTick()
    await nextTick()
    expect(document.activeElement?.id).toBe('dialog')
    expect(outside.inert).toBe(true)

    key('Tab')
    expect(document.activeElement?.id).toBe('first')
    key('Tab')
    expect(document.activeElement?.id).toBe('last')
    key('Tab')
    expect(document.activeElement?.id).toBe('first')
    key('Tab', true)
    expect(document.activeElement?.id).toBe('last')

    let reachedPage = false
    window.addEventListener('keydown', () => (reachedPage = true), { once: true })
    const escape = key('Escape')
    expect(escaped).toEqual(['escape'])
    expect(escape.defaultPrevented).toBe(true)
    expect(reachedPage).toBe(false)

    // Escape closed it: the page is live again and the focus back where it was.
    await nextTick()
    expect(outside.inert).toBe(false)
    expect((document.getElementById('already-inert') as HTMLElement).inert).toBe(true)
    expect(document.activeElement?.id).toBe('outside')
    page.unmount()
  })
})
