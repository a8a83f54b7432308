// What the collection pages' commands leave behind in the core's memory in
// the window a player uses (started by
// bench/shell/collection_memory_gtk_bench.sh, not by the test command). The
// real program runs on a desktop (Xvfb, a window manager and a compositing
// manager) with a saved collection of every collectible card (three normal
// copies and one golden of each, so both strategies list every kind). The
// page takes the saved collection as the dashboard does, then sends rounds
// of evaluate_safe, evaluate_aggressive, get_pack_advisor_data and
// get_nerf_radar_data, each answered before the next is sent; two ways,
// each in a program of its own: the whole list in every call, and as the
// pages send it (the list once under a key, then the key alone, the
// strategies naming the digest of the plan the page holds). Prints the
// core's PSS (the program's process alone, not its web processes) once the
// page holds the saved collection, after each round and five seconds after
// the last. Budget: five seconds after the last round at most 20 MB above
// where it stood before the first, both ways. TARNWICK_MEMORY_ROUNDS sets
// the rounds (12 by default).
import { readFileSync } from 'node:fs'
import { expect, it } from 'vitest'
import { endProgram, startOverWholeCollection, type Held } from './fullCollection'
import { sleep } from './program'
import { desktopOfFile } from './screen'

const ROUNDS = Number(process.env.TARNWICK_MEMORY_ROUNDS ?? 12)
const BUDGET_MB = 20
const SETTLE_MS = 5_000
const REST_MS = 5_000

const held: Held = { home: '', program: null }

desktopOfFile('collection-memory', () => endProgram(held))

function pssMb(pid: number): number {
  const kb = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))
  return kb ? Number(kb[1]) / 1024 : NaN
}

// The four commands with their other arguments as the pages send them by default.
const COMMANDS: Array<[string, Record<string, unknown>]> = [
  ['evaluate_safe', { config: { preference: 'PreferNormal', keep_wild_cards: true } }],
  ['evaluate_aggressive', { decks: [], config: { keep_deck_cards: true, rarities: ['Legendary', 'Epic', 'Rare', 'Common'], wild_only: false } }],
  ['get_pack_advisor_data', {}],
  ['get_nerf_radar_data', {}],
]

const WAYS = ['the whole list in every call', 'as the pages send it (the list once under a key, then the key and the held plan\'s digest)'] as const

interface Figures {
  before: number
  rounds: number[]
  rested: number
}

async function measure(way: (typeof WAYS)[number]): Promise<Figures> {
  const { session, pid } = await startOverWholeCollection(held)
  await sleep(SETTLE_MS)
  const before = pssMb(pid)
  const rounds: number[] = []
  const keyed = way !== WAYS[0]
  for (let round = 0; round < ROUNDS; round++) {
    for (const [command, extra] of COMMANDS) {
      const answered = await session.executeAsync<number | string>(
        `const done = arguments[arguments.length - 1];
         const [command, extra, keyed] = [arguments[0], arguments[1], arguments[2]];
         window.__digests = window.__digests || {};
         const args = Object.assign({}, extra);
         if (!keyed) args.cards = window.__benchCards;
         else {
           args.cardsKey = 'collection';
           if (!window.__listSent) args.cards = window.__benchCards;
           if (command.startsWith('evaluate_')) args.planDigest = window.__digests[command] || '';
         }
         window.__TARNWICK__.invoke(command, args).then((value) => {
           window.__listSent = true;
           if (value && value.plan_digest) window.__digests[command] = value.plan_digest;
           done(JSON.stringify(value).length);
         }, (error) => done(String(error)));`,
        command,
        extra,
        keyed,
      )
      expect(typeof answered, `${command}: ${answered}`).toBe('number')
    }
    rounds.push(pssMb(pid))
  }
  await sleep(REST_MS)
  const rested = pssMb(pid)
  await endProgram(held)
  return { before, rounds, rested }
}

it('hands the memory of the collection commands back in the window', async () => {
  const results: Array<[string, Figures]> = []
  for (const way of WAYS) results.push([way, await measure(way)])
  const mb = (value: number) => value.toFixed(1)
  const lines = results.map(([way, { before, rounds, rested }]) => {
    const above = rested - before
    return (
      `${way}: core PSS with the saved collection taken ${mb(before)} MB; after each round ${rounds.map(mb).join(' ')} MB; ` +
      `5 s after the last round ${mb(rested)} MB (${above >= 0 ? '+' : ''}${mb(above)} MB; budget +${BUDGET_MB} MB)${above <= BUDGET_MB ? '' : ' OVER'}`
    )
  })
  const loadAverage = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  console.log(`[collection-memory] in the window, ${ROUNDS} rounds of the four commands, load average ${loadAverage}\n[collection-memory] ${lines.join('\n[collection-memory] ')}`)
  for (const [way, { before, rested }] of results) expect.soft(rested - before, way).toBeLessThanOrEqual(BUDGET_MB)
}, 900_000)
