// A player's whole collection, saved where a scan keeps it: every
// collectible card of the built-in database (7,898 kinds), so the pages that
// read the collection meet it at its largest.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { DATA_DIR, waitFor } from './program'
import type { Session } from './webdriver'

const CARD_DATA = resolve(__dirname, '../../data/card_metadata.json')

export interface Copies {
  normal: number
  golden: number
}

// collection_cache.json as a scan writes it (two spaces of indentation) in
// the data directory below `home`, with the given copies of every card (or
// of `kinds` only, for a comparison with a small collection: the first ones,
// half of them, when `found` is given, among those whose English name holds
// it, so that a search for it finds some); answers the number of kinds.
export function saveFullCollection(home: string, copies: Copies = { normal: 2, golden: 0 }, kinds = Infinity, found = ''): number {
  const records = JSON.parse(readFileSync(CARD_DATA, 'utf8')) as Record<string, Record<string, unknown>>
  const rarities = new Set(['Common', 'Rare', 'Epic', 'Legendary'])
  const collectible = Object.entries(records).filter(([, record]) => record.collectible === true)
  const finds = ([, record]: [string, Record<string, unknown>]) => String(record.e ?? '').toLowerCase().includes(found)
  const chosen =
    Number.isFinite(kinds) && found !== ''
      ? new Set([...collectible.filter(finds).slice(0, Math.ceil(kinds / 2)), ...collectible.filter((entry) => !finds(entry))].slice(0, kinds))
      : new Set(collectible.slice(0, kinds))
  const cards = collectible
    .filter((entry) => chosen.has(entry))
    .map(([id, record]) => ({
      id,
      name: record.n,
      name_en: record.e ?? null,
      rarity: rarities.has(String(record.r)) ? record.r : 'Common',
      cost: record.c,
      card_class: String(record.k ?? '').toUpperCase(),
      is_craftable: true,
      is_in_current_standard: false,
      normal_count: copies.normal,
      golden_count: copies.golden,
      refund_multiplier: 1.0,
      is_gift_card: false,
    }))
  const snapshot = { updated_at: Math.floor(Date.now() / 1000), cards, decks: [] }
  const folder = join(home, ...DATA_DIR)
  mkdirSync(folder, { recursive: true })
  writeFileSync(join(folder, 'collection_cache.json'), JSON.stringify(snapshot, null, 2))
  return cards.length
}

// The page takes the saved collection as the dashboard does, into
// window.__benchCards; answers how many cards it holds.
export async function takeSavedCollection(session: Session): Promise<number> {
  await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__TARNWICK__.invoke('get_cached_collection').then((saved) => {
       window.__benchCards = saved ? saved.cards : [];
       done(true);
     }, () => done(false));`,
  )
  await waitFor(session, async () => (await session.execute<number>('return (window.__benchCards || []).length')) > 0)
  return session.execute<number>('return window.__benchCards.length')
}
