// The focus handling of every modal dialog of the main window: while the
// dialog is open the rest of the page is inert, Tab and Shift+Tab cycle
// through the dialog's own controls, and Escape runs the dialog's escape
// action and reaches no other listener (the window's own Escape folds the
// frame into the gem, which must not happen behind an open dialog).
import { nextTick, onUnmounted, watch, type Ref } from 'vue'

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex="0"]'

interface InertMark {
  element: HTMLElement
  inert: boolean
}

function rendered(element: HTMLElement): boolean {
  return element.getClientRects().length > 0 || element.offsetParent !== null
}

export function focusableIn(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(rendered)
}

export function useModalFocusTrap(open: Ref<boolean>, dialog: Ref<HTMLElement | null>, onEscape: () => void): void {
  let marks: InertMark[] = []
  let previousFocus: Element | null = null
  let active = false

  function makeRestInert(element: HTMLElement): void {
    for (let node: HTMLElement | null = element; node && node !== document.body; node = node.parentElement) {
      const parent: HTMLElement | null = node.parentElement
      if (!parent) break
      for (const sibling of [...parent.children]) {
        if (sibling === node || !(sibling instanceof HTMLElement) || sibling.tagName === 'SCRIPT') continue
        marks.push({ element: sibling, inert: sibling.inert })
        sibling.inert = true
      }
    }
  }

  function onKeyDown(event: KeyboardEvent): void {
    const element = dialog.value
    if (!element) return
    if (event.key === 'Escape') {
      event.preventDefault()
      event.stopImmediatePropagation()
      onEscape()
      return
    }
    if (event.key !== 'Tab') return
    const items = focusableIn(element)
    event.preventDefault()
    if (items.length === 0) {
      element.focus()
      return
    }
    const current = document.activeElement
    const at = items.indexOf(current as HTMLElement)
    const first = items[0]
    const last = items[items.length - 1]
    if (event.shiftKey) {
      if (current === first || current === element || at < 0) last.focus()
      else items[at - 1].focus()
    } else if (current === last || current === element || at < 0) {
      first.focus()
    } else {
      items[at + 1].focus()
    }
  }

  async function activate(): Promise<void> {
    if (active) return
    active = true
    previousFocus = document.activeElement
    window.addEventListener('keydown', onKeyDown, true)
    await nextTick()
    const element = dialog.value
    if (!active || !element) return
    makeRestInert(element)
    element.focus()
  }

  function release(): void {
    if (!active) return
    active = false
    window.removeEventListener('keydown', onKeyDown, true)
    for (const mark of marks) mark.element.inert = mark.inert
    marks = []
    if (previousFocus instanceof HTMLElement) previousFocus.focus()
    previousFocus = null
  }

  watch(open, (value) => (value ? void activate() : release()), { immediate: true })
  onUnmounted(release)
}
