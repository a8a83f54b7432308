// What the assistant's list shows and which of it the player picked: the
// plan's cards sorted, narrowed by the search and the filters, the selection
// among them and the plan it makes. Any change of what the list holds
// empties the selection, so the wizard never walks cards the player no
// longer sees.
//
// A plan may list every kind of card the player owns (about 8,000). The
// sorted list is kept per plan, so a page that comes back to a plan it has
// shown before finds it sorted, and the search reaches the list only once
// the keys have rested, so a word typed costs one pass over the list, not
// one per key.
import { computed, onScopeDispose, ref, shallowRef, watch } from 'vue'
import type { DisenchantTarget } from '../bridge/types'
import { filterTargets, searchTexts, selectionPlan, sortTargets, toggleAll, type FinishFilter, type FormatFilter } from './planList'

export const SEARCH_REST_MS = 150

const sortedPlans = new WeakMap<readonly DisenchantTarget[], DisenchantTarget[]>()

// The plan's targets in list order, sorted once per plan: a plan's list is
// replaced whole when the core answers a new one, never changed in place.
export function sortedOnce(targets: readonly DisenchantTarget[]): DisenchantTarget[] {
  let sorted = sortedPlans.get(targets)
  if (!sorted) {
    sorted = sortTargets(targets)
    sortedPlans.set(targets, sorted)
  }
  return sorted
}

const searchedPlans = new WeakMap<readonly DisenchantTarget[], string[]>()

// The search's texts of a sorted list, made on its first search.
function searchedOnce(sorted: readonly DisenchantTarget[]): string[] {
  let texts = searchedPlans.get(sorted)
  if (!texts) {
    texts = searchTexts(sorted)
    searchedPlans.set(sorted, texts)
  }
  return texts
}

export function usePlanSelection(targets: () => DisenchantTarget[] | undefined, tab: () => string) {
  const selection = shallowRef(new Set<string>())
  // What the search field holds, and what the list is narrowed by: the
  // field's text once no key came for SEARCH_REST_MS.
  const search = ref('')
  const appliedSearch = ref('')
  const rarities = ref<string[]>([])
  const format = ref<FormatFilter>('all')
  const finish = ref<FinishFilter>('all')

  let searchTimer: ReturnType<typeof setTimeout> | null = null
  function applySearch(): void {
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = null
    appliedSearch.value = search.value
  }
  watch(search, () => {
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = setTimeout(applySearch, SEARCH_REST_MS)
  })
  onScopeDispose(() => {
    if (searchTimer) clearTimeout(searchTimer)
  })

  const sorted = computed(() => sortedOnce(targets() ?? []))
  const filtered = computed(() => {
    const filter = { search: appliedSearch.value, rarities: rarities.value, format: format.value, finish: finish.value }
    return filter.search.trim() === '' ? filterTargets(sorted.value, filter) : filterTargets(sorted.value, filter, searchedOnce(sorted.value))
  })
  const chosenPlan = computed(() => selectionPlan(filtered.value, selection.value))
  const selectedInView = computed(() => {
    if (selection.value.size === 0) return 0
    return filtered.value.filter((target) => selection.value.has(target.card_id)).length
  })
  const allState = computed<'all' | 'some' | 'none'>(() => {
    if (filtered.value.length > 0 && selectedInView.value === filtered.value.length) return 'all'
    return selectedInView.value > 0 ? 'some' : 'none'
  })

  const clearSelection = () => {
    if (selection.value.size > 0) selection.value = new Set()
  }
  const rarityList = () => rarities.value.join()
  watch([rarityList, format, finish, targets, tab], clearSelection)
  // At once, so that select all can apply a resting search and then select.
  watch(appliedSearch, clearSelection, { flush: 'sync' })

  function toggle(cardId: string): void {
    const next = new Set(selection.value)
    if (next.has(cardId)) next.delete(cardId)
    else next.add(cardId)
    selection.value = next
  }

  // Select all acts on what the search asks for, keys still resting
  // included.
  function selectAll(): void {
    applySearch()
    selection.value = toggleAll(selection.value, filtered.value)
  }

  return { selection, search, appliedSearch, rarities, format, finish, sorted, filtered, chosenPlan, allState, toggle, selectAll }
}
