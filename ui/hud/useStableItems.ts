// A derived list whose items keep their previous objects while their JSON
// text stays the same. Each snapshot brings new objects for every card; a
// card tile given the very same object as before is not rendered again, so
// a new snapshot costs only the rows that really changed.
import { computed, type ComputedRef } from 'vue'

export function useStableItems<T>(source: () => T[], keyOf: (item: T) => string): ComputedRef<T[]> {
  let previous = new Map<string, { text: string; item: T }>()
  return computed(() => {
    const next = new Map<string, { text: string; item: T }>()
    const items = source().map((item) => {
      const key = keyOf(item)
      const text = JSON.stringify(item) ?? ''
      const kept = previous.get(key)
      const chosen = kept && kept.text === text ? kept.item : item
      next.set(key, { text, item: chosen })
      return chosen
    })
    previous = next
    return items
  })
}
