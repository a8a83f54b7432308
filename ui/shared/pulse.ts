// The page's one clock for pulsing marks (the live dot of the match history,
// the gem's dots, a lethal badge, ...): a pulse dims and brightens. Animated
// by the web view, a pulse redraws the window every frame; on a desktop
// without a graphics card one frame of the dashboard costs about a third of
// a second of CPU, so even stepped twice a second a dot kept a core a third
// busy. Stepped by this clock it changes once every few seconds, a slow
// breath. One timer serves the whole page, so every pulse steps in the same
// frame; it runs only while some pulse is shown and the window is not
// hidden. (The turn timer's pulse steps with its own seconds instead.)
import { computed, getCurrentScope, onScopeDispose, readonly, ref, watch, type Ref } from 'vue'

export const PULSE_HALF_BEAT_MS = 4000

const dim = ref(false)
let shown = 0
let timer: ReturnType<typeof setInterval> | null = null
let listening = false

function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden'
}

function sync(): void {
  const run = shown > 0 && !pageHidden()
  if (run && timer === null) {
    timer = setInterval(() => (dim.value = !dim.value), PULSE_HALF_BEAT_MS)
  } else if (!run && timer !== null) {
    clearInterval(timer)
    timer = null
    dim.value = false
  }
  if (!listening && typeof document !== 'undefined') {
    listening = true
    document.addEventListener('visibilitychange', sync)
  }
}

// Whether the clock is running now (for tests and the bench).
export function pulseRunning(): boolean {
  return timer !== null
}

// Whether a pulse that is `on` is in its dim half now. The clock counts it
// as shown while `on` holds and its component lives.
export function usePulse(on: () => boolean): Readonly<Ref<boolean>> {
  let counted = false
  const count = (value: boolean) => {
    if (value === counted) return
    counted = value
    shown += value ? 1 : -1
    sync()
  }
  watch(on, count, { immediate: true })
  if (getCurrentScope()) onScopeDispose(() => count(false))
  return readonly(computed(() => on() && dim.value))
}

export function resetPulseForTests(): void {
  if (timer !== null) clearInterval(timer)
  timer = null
  shown = 0
  dim.value = false
}
