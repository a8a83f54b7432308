// The turn timer of the player panel: 75 seconds for the first two turns and
// 90 after, restarted whenever the turn number or the side on turn changes.
import { computed, onUnmounted, ref, watch, type Ref } from 'vue'

export const EARLY_TURN_SECONDS = 75
export const LATE_TURN_SECONDS = 90
export const LAST_EARLY_TURN = 2
export const COUNTDOWN_TICK_MS = 200
export const URGENT_FRACTION = 0.22
export const WARNING_FRACTION = 0.5
const MS_PER_SECOND = 1000
const SECONDS_PER_MINUTE = 60

export type CountdownTone = 'urgent' | 'warning' | 'calm'

export function countdownText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds))
  const minutes = Math.floor(whole / SECONDS_PER_MINUTE)
  return `${minutes}:${String(whole % SECONDS_PER_MINUTE).padStart(2, '0')}`
}

export type TurnCountdown = ReturnType<typeof useTurnCountdown>

export function useTurnCountdown(turn: Ref<number | null | undefined>, isPlayerTurn: Ref<boolean>) {
  const remaining = ref(0)
  const total = ref(EARLY_TURN_SECONDS)
  const active = ref(false)
  // Whole seconds since the countdown started: it changes with the shown
  // seconds, and goes on at 0:00, so the red pulse steps in the same frames.
  const beat = ref(0)
  let startedAt = 0

  function restart(): void {
    const current = turn.value
    if (current === null || current === undefined || current < 1) {
      active.value = false
      remaining.value = 0
      total.value = 0
      return
    }
    total.value = current <= LAST_EARLY_TURN ? EARLY_TURN_SECONDS : LATE_TURN_SECONDS
    startedAt = Date.now()
    remaining.value = total.value
    beat.value = 0
    active.value = true
  }

  restart()
  watch([turn, isPlayerTurn], restart)

  const timer = setInterval(() => {
    if (!active.value || startedAt === 0) return
    const elapsed = (Date.now() - startedAt) / MS_PER_SECOND
    remaining.value = Math.max(0, Math.ceil(total.value - elapsed))
    beat.value = Math.floor(elapsed)
  }, COUNTDOWN_TICK_MS)
  onUnmounted(() => clearInterval(timer))

  const fraction = computed(() => (total.value > 0 ? Math.min(1, Math.max(0, remaining.value / total.value)) : 0))
  const text = computed(() => countdownText(remaining.value))
  const tone = computed<CountdownTone>(() => {
    if (fraction.value <= URGENT_FRACTION) return 'urgent'
    if (fraction.value <= WARNING_FRACTION) return 'warning'
    return 'calm'
  })
  return { remaining, total, active, beat, fraction, text, tone }
}
