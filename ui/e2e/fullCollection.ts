// A player's whole collection, saved where a scan keeps it: every
// collectible card of the built-in database (7,898 kinds), so the pages that
// read the collection meet it at its largest.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { corePid, DATA_DIR, makeHome, startProgram, waitFor, type Program } from './program'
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

// A program over a home of its own holding the whole collection, three normal
// copies and one golden of every kind, its page holding the saved list as the
// dashboard takes it. The home and the program go into `held` as soon as
// they exist, for endProgram to remove whatever a failed start left.
export interface Held {
  home: string
  program: Program | null
}

export async function startOverWholeCollection(held: Held): Promise<{ session: Session; pid: number }> {
  held.home = makeHome()
  saveFullCollection(held.home, { normal: 3, golden: 1 })
  held.program = await startProgram({ home: held.home })
  const { session } = held.program
  const pid = corePid(held.program.driver.pid!)
  await takeSavedCollection(session)
  return { session, pid }
}

export async function endProgram(held: Held): Promise<void> {
  await held.program?.close()
  held.program = null
  if (held.home) rmSync(held.home, { recursive: true, force: true })
  held.home = ''
}
