// A derived value that keeps its previous object while the new one has the
// same JSON text: the tiles look their pools up again whenever the object
// changes, and a new snapshot with the same contents should cost nothing.
import { computed, type ComputedRef } from 'vue'

export function useStableValue<T>(source: () => T): ComputedRef<T> {
  let last: T | undefined
  let lastText = ''
  let primed = false
  return computed(() => {
    const next = source()
    const text = JSON.stringify(next) ?? ''
    if (primed && text === lastText) return last as T
    primed = true
    last = next
    lastText = text
    return next
  })
}
