import { afterEach, describe, expect, it, vi } from 'vitest'
import enUS from './texts/en-US'
import zhCN from './texts/zh-CN'
import { cardDisplayName, locale, setLocale, t, toggleLocale, translate, useI18n } from './i18n'

afterEach(() => {
  setLocale('zh-CN')
  window.localStorage.clear()
})

// Every dotted key of a table with its text.
function flatten(table: object, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [part, value] of Object.entries(table)) {
    const key = prefix + part
    if (typeof value === 'string') out.set(key, value)
    else for (const [k, v] of flatten(value as object, key + '.')) out.set(k, v)
  }
  return out
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('text table', () => {
  const zh = flatten(zhCN)
  const en = flatten(enUS)

  it('holds the same keys in both locales, with the same placeholders in each value', () => {
    expect(zh.size).toBe(307)
    expect([...en.keys()]).toEqual([...zh.keys()])
    for (const [key, text] of zh) {
      expect(text, key).not.toBe('')
      expect(en.get(key), key).not.toBe('')
      expect(placeholders(en.get(key)!), key).toEqual(placeholders(text))
    }
  })

  it('names the other language on the language button and every class in both locales', () => {
    expect(zh.get('common.langToggle')).toBe('EN')
    expect(en.get('common.langToggle')).toBe('中文')
    const classes = [...zh.keys()].filter((key) => key.startsWith('classes.'))
    expect(classes).toHaveLength(12)
  })
})

describe('t', () => {
  it('falls back from the locale to Chinese to the key itself', () => {
    const cases: Array<[string, string, string]> = [
      ['en-US', 'desktop.overview', 'Overview'],
      ['zh-CN', 'desktop.overview', '概览'],
      ['fr-FR', 'desktop.overview', '概览'],
      ['en-US', 'desktop', 'desktop'], // a section is not a text
      ['en-US', 'desktop.overview.more', 'desktop.overview.more'],
      ['en-US', 'no.such.key', 'no.such.key'],
      ['en-US', 'tracker_mana', 'Mana'],
      ['en-US', 'toString', 'toString'], // not a text of the table, whatever objects carry
    ]
    for (const [current, key, expected] of cases) expect(translate(current, key), `${current} ${key}`).toBe(expected)
  })

  it('shows the Chinese text for a key that only the Chinese table has', () => {
    const english = enUS as unknown as Record<string, Record<string, string>>
    const saved = english.desktop.overview
    delete english.desktop.overview
    try {
      expect(translate('en-US', 'desktop.overview')).toBe('概览')
    } finally {
      english.desktop.overview = saved
    }
  })

  it('fills every occurrence of the named placeholders and leaves the others', () => {
    setLocale('en-US')
    expect(t('dashboard.timeMinutesAgo', { m: 5 })).toBe('5m ago')
    expect(t('dashboard.timeMinutesAgo')).toBe('{m}m ago')
    expect(t('dashboard.timeMinutesAgo', null)).toBe('{m}m ago')
    expect(t('advice.counts', { normal: 1, golden: 0 })).toBe(
      'Disenchant: 1 normal, 0 golden; keep: {keepNormal} normal, {keepGolden} golden',
    )
    expect(translate('zh-CN', 'common.cardsCount', { count: '{count}' })).toBe('{count} 张')
    // Replacement text is taken literally, "$&" and all.
    expect(t('feedback.removeImage', { index: '$&' })).toBe('Remove image $&')
  })
})

describe('locale store', () => {
  it('toggles between the two locales and stores the choice', () => {
    const { toggleLocale: toggle, imageLocaleCode } = useI18n()
    toggle()
    expect(locale.value).toBe('en-US')
    expect(imageLocaleCode.value).toBe('enUS')
    expect(window.localStorage.getItem('tarnwick_locale')).toBe('en-US')
    toggleLocale()
    expect(locale.value).toBe('zh-CN')
    expect(imageLocaleCode.value).toBe('zhCN')
  })

  it('reads the stored locale at load: nothing gives Chinese, any other text reads as Chinese and toggles to it', async () => {
    const load = async (stored: string | null, storage: 'ok' | 'broken' = 'ok') => {
      vi.resetModules()
      window.localStorage.clear()
      if (stored !== null) window.localStorage.setItem('tarnwick_locale', stored)
      // Storage that cannot be read throws on access, as a refused one does.
      const access = vi.spyOn(window, 'localStorage', 'get')
      if (storage === 'broken')
        access.mockImplementation(() => {
          throw new DOMException('denied', 'SecurityError')
        })
      try {
        return await import('./i18n')
      } finally {
        access.mockRestore()
      }
    }
    expect((await load(null)).locale.value).toBe('zh-CN')
    expect((await load('en-US')).locale.value).toBe('en-US')
    expect((await load('en-US', 'broken')).locale.value).toBe('zh-CN')
    const french = await load('fr-FR')
    expect(french.locale.value).toBe('fr-FR')
    expect(french.t('common.langToggle')).toBe('EN')
    expect(french.imageLocaleCode.value).toBe('zhCN')
    french.toggleLocale()
    expect(french.locale.value).toBe('zh-CN')
  })
})

describe('cardDisplayName', () => {
  it('picks the first non-empty name field in the order of the locale', () => {
    const cases: Array<[object | null, string, string]> = [
      [null, 'zh-CN', ''],
      [{ name: '火球术' }, 'en-US', '火球术'],
      [{ name: '火球术' }, 'zh-CN', '火球术'],
      [{ card_name_en: 'Fireball' }, 'zh-CN', 'Fireball'],
      [{ card_name_en: 'Fireball' }, 'en-US', 'Fireball'],
      [{ card_name: '火球术', name_en: 'Fireball' }, 'en-US', 'Fireball'],
      [{ card_name: '', name: '火球术', card_name_en: 'Fireball' }, 'zh-CN', '火球术'],
      [{ card_name: '', name: '' }, 'zh-CN', ''],
    ]
    for (const [card, current, expected] of cases) expect(cardDisplayName(card, current), JSON.stringify(card)).toBe(expected)
  })
})
