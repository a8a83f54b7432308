// The page's locale and the text look-up every view uses. Each window keeps
// its own copy of the locale; the stored choice is read once when the page
// loads, so the two windows agree only after a reload.
import { computed, ref, type ComputedRef, type Ref } from 'vue'
import enUS from './texts/en-US'
import zhCN from './texts/zh-CN'

export const LOCALE_STORAGE_KEY = 'tarnwick_locale'
export const DEFAULT_LOCALE = 'zh-CN'
export const ENGLISH_LOCALE = 'en-US'

// "zh-CN" or "en-US" as the views set it; a stored value is taken as it is,
// and any text other than "en-US" reads the Chinese table.
export type Locale = string

// The card services' and the render service's name for a locale.
export type ImageLocaleCode = 'zhCN' | 'enUS'

export type TextParams = Record<string, string | number | boolean | null | undefined>

interface TextTree {
  [part: string]: string | TextTree
}

const TABLES: Record<string, TextTree> = {
  [DEFAULT_LOCALE]: zhCN as unknown as TextTree,
  [ENGLISH_LOCALE]: enUS as unknown as TextTree,
}

function storedLocale(): Locale {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY) ?? DEFAULT_LOCALE
  } catch {
    return DEFAULT_LOCALE
  }
}

const locale: Ref<Locale> = ref(storedLocale())

const imageLocaleCode: ComputedRef<ImageLocaleCode> = computed(() =>
  locale.value === ENGLISH_LOCALE ? 'enUS' : 'zhCN',
)

export function setLocale(next: Locale): void {
  locale.value = next
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, next)
  } catch {
    // The choice still holds for this page.
  }
}

// The desktop preview window follows the locale of each preview it is sent,
// for its own page only: the user's stored choice stays as it is.
export function setPageLocale(next: Locale): void {
  locale.value = next
}

export function toggleLocale(): void {
  setLocale(locale.value === DEFAULT_LOCALE ? ENGLISH_LOCALE : DEFAULT_LOCALE)
}

// Walks the dotted key through one table; undefined when a part is missing or
// the path runs into a text before its end.
function lookUp(table: TextTree | undefined, parts: string[]): string | TextTree | undefined {
  let node: string | TextTree | undefined = table
  for (const part of parts) {
    if (node === undefined || typeof node === 'string' || !Object.hasOwn(node, part)) return undefined
    node = node[part]
  }
  return node
}

export function fillPlaceholders(text: string, params?: TextParams | null): string {
  if (!params) return text
  let filled = text
  for (const [name, value] of Object.entries(params)) filled = filled.split(`{${name}}`).join(String(value))
  return filled
}

// The current locale's text; else the Chinese one; else the key itself. A key
// that names a section answers the key too. Only the placeholders named in
// params are filled.
export function translate(current: Locale, key: string, params?: TextParams | null): string {
  const parts = key.split('.')
  const found = lookUp(TABLES[current], parts) ?? lookUp(TABLES[DEFAULT_LOCALE], parts)
  if (typeof found !== 'string') return key
  return fillPlaceholders(found, params)
}

export function t(key: string, params?: TextParams | null): string {
  return translate(locale.value, key, params)
}

// The fields a card-like record may carry its name in (deck cards, disenchant
// targets, pool cards each use some of them).
export interface NamedCard {
  card_name?: string | null
  name?: string | null
  card_name_en?: string | null
  name_en?: string | null
}

export function cardDisplayName(card: NamedCard | null | undefined, forLocale: Locale = locale.value): string {
  if (!card) return ''
  const order =
    forLocale === ENGLISH_LOCALE
      ? [card.card_name_en, card.name_en, card.card_name, card.name]
      : [card.card_name, card.name, card.card_name_en, card.name_en]
  return order.find((name) => typeof name === 'string' && name !== '') ?? ''
}

export function useI18n() {
  return { locale, setLocale, toggleLocale, t, imageLocaleCode }
}

export { imageLocaleCode, locale }
