// What the assistant's list shows and which of it the player picked: the
// plan's cards sorted, narrowed by the search and the filters, the selection
// among them and the plan it makes. Any change of what the list holds
// empties the selection, so the wizard never walks cards the player no
// longer sees.
import { computed, ref, watch } from 'vue'
import type { DisenchantTarget } from '../bridge/types'
import { filterTargets, selectionPlan, sortTargets, toggleAll, type FinishFilter, type FormatFilter } from './planList'

export function usePlanSelection(targets: () => DisenchantTarget[] | undefined, tab: () => string) {
  const selection = ref(new Set<string>())
  const search = ref('')
  const rarities = ref<string[]>([])
  const format = ref<FormatFilter>('all')
  const finish = ref<FinishFilter>('all')

  const sorted = computed(() => sortTargets(targets() ?? []))
  const filtered = computed(() =>
    filterTargets(sorted.value, { search: search.value, rarities: rarities.value, format: format.value, finish: finish.value }),
  )
  const chosenPlan = computed(() => selectionPlan(filtered.value, selection.value))
  const selectedInView = computed(() => filtered.value.filter((target) => selection.value.has(target.card_id)).length)
  const allState = computed<'all' | 'some' | 'none'>(() => {
    if (filtered.value.length > 0 && selectedInView.value === filtered.value.length) return 'all'
    return selectedInView.value > 0 ? 'some' : 'none'
  })

  watch([rarities, format, finish, search, targets, tab], () => {
    if (selection.value.size > 0) selection.value = new Set()
  }, { deep: true })

  function toggle(cardId: string): void {
    const next = new Set(selection.value)
    if (next.has(cardId)) next.delete(cardId)
    else next.add(cardId)
    selection.value = next
  }

  function selectAll(): void {
    selection.value = toggleAll(selection.value, filtered.value)
  }

  return { selection, search, rarities, format, finish, sorted, filtered, chosenPlan, allState, toggle, selectAll }
}
