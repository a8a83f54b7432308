// The main thread's share of a full-collection command in the window a
// player uses (started by bench/shell/full_collection_gtk_bench.sh, not by
// the test command). The real program runs on a desktop (Xvfb, a window
// manager and a compositing manager) with a saved collection: every
// collectible card of the built-in database with two copies, about 2 MB.
// The page sends each full-collection command as the dashboard and the
// assistant do, several times in turn: the card list goes once under a key,
// each call names the key, and a strategy's call names the digest of the
// plan the page holds (unchanged between calls, so after the first run the
// answer is word of that). Each command is also sent with a small
// collection (the first TARNWICK_SMALL_KINDS kinds, 100 by default) for
// comparison, and with the whole list in every call (as a page did before
// the core held it). The program logs every stretch in which its main loop
// worked without looking for input (TARNWICK_MAIN_THREAD_LOG); a command's
// figures are the stretches between the page's call and its answer: their
// sum (what the main thread did for the command) and the longest one (the
// longest the window stood still). TARNWICK_MEASURE_LOAD=N runs N
// CPU-burning processes beside it. Budget: under 16 ms for every command,
// and the whole collection within 1.5 times the small one's processor time
// (or within 1 ms of it: below a millisecond the figures are the loop's own
// noise).
import { readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { expect, it } from 'vitest'
import { saveFullCollection, takeSavedCollection } from './fullCollection'
import { loadNote, startLoad, stopLoad } from './load'
import { makeHome, sleep, startProgram, type Program } from './program'
import { desktopOfFile } from './screen'

const RUNS = Number(process.env.TARNWICK_FULL_COLLECTION_RUNS ?? 9)
const SETTLE_MS = 3_000
const BUDGET_MS = 16
const SMALL_KINDS = Number(process.env.TARNWICK_SMALL_KINDS ?? 100)
const RATIO_BUDGET = 1.5
const NOISE_MS = 1

// The commands a page sends with the whole collection, with their other
// arguments as the page sends them by default.
const COMMANDS: Array<[string, Record<string, unknown>]> = [
  ['evaluate_safe', { config: { preference: 'PreferNormal', keep_wild_cards: false } }],
  ['evaluate_aggressive', { decks: [], config: { keep_deck_cards: true, rarities: ['Legendary', 'Epic', 'Rare', 'Common'], wild_only: false } }],
  ['get_pack_advisor_data', {}],
  ['get_nerf_radar_data', {}],
]

// How a command's cards go: the list named by its key (as the page sends
// it), a small list named by its key, or the whole list in every call.
const FORMS = ['whole collection', `small collection (${SMALL_KINDS} kinds)`, 'whole collection sent with each call'] as const
const [WHOLE, SMALL, SENT] = FORMS

let home: string
let program: Program | null = null

// The stretches the program logged so far: start and end (monotonic clock)
// and the processor time the main thread used in them, in nanoseconds.
function stretches(log: string): Array<[bigint, bigint, bigint]> {
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const [start, end, cpu] = line.split(' ')
      return [BigInt(start), BigInt(end), BigInt(cpu)] as [bigint, bigint, bigint]
    })
}

const ms = (ns: bigint) => Number(ns) / 1e6
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const desk = desktopOfFile('collection', async () => {
  stopLoad()
  await program?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

it('keeps every full-collection command under 16 ms of main-thread work', async () => {
  home = makeHome()
  const cards = saveFullCollection(home)
  const log = join(desk.work, 'main-thread.log')
  program = await startProgram({ home, env: { TARNWICK_MAIN_THREAD_LOG: log } })
  const { session } = program
  // The page takes the saved collection as the dashboard does.
  expect(await takeSavedCollection(session)).toBe(cards)
  // The small list, and each list handed to the core once under its key.
  await session.execute(`window.__smallCards = window.__benchCards.slice(0, ${SMALL_KINDS})`)
  for (const [list, key] of [['__benchCards', 'whole'], ['__smallCards', 'small']]) {
    const held = await session.executeAsync<boolean | string>(
      `const done = arguments[arguments.length - 1];
       window.__TARNWICK__.invoke('evaluate_safe', { cards: window[arguments[0]], cardsKey: arguments[1], config: ['PreferNormal', true] })
         .then(() => done(true), (error) => done(String(error)));`,
      list,
      key,
    )
    expect(held).toBe(true)
  }
  await sleep(SETTLE_MS)
  startLoad()

  // For comparison: a stretch of 150 ms in which the page asks nothing (the
  // window's own work), and the smallest command (the harness's share).
  const IDLE = 'idle (150 ms, no command)'
  type Entry = { label: string; command: string | null; args: string | null; extra: Record<string, unknown> | null }
  const entries: Entry[] = [
    { label: IDLE, command: null, args: null, extra: null },
    { label: 'get_app_version', command: 'get_app_version', args: null, extra: null },
  ]
  for (const [command, extra] of COMMANDS) {
    entries.push({ label: `${command}, ${WHOLE}`, command, args: 'whole', extra })
    entries.push({ label: `${command}, ${SMALL}`, command, args: 'small', extra })
    entries.push({ label: `${command}, ${SENT}`, command, args: 'sent', extra })
  }
  const figures: Record<string, { wall: number[]; cpu: number[]; longest: number[] }> = {}
  for (const { label } of entries) figures[label] = { wall: [], cpu: [], longest: [] }
  for (let run = 0; run < RUNS; run++) {
    for (const { label, command, args, extra } of entries) {
      const start = process.hrtime.bigint()
      const answered =
        command === null
          ? await session.executeAsync<number>('const done = arguments[arguments.length - 1]; setTimeout(() => done(1), 150);')
          : await session.executeAsync<number | string>(
              `const done = arguments[arguments.length - 1];
               const [command, form, extra] = [arguments[0], arguments[1], arguments[2]];
               const cards = form === 'whole' ? { cardsKey: 'whole' } : form === 'small' ? { cardsKey: 'small' } : { cards: window.__benchCards };
               const args = extra === null ? undefined : Object.assign(cards, extra);
               // A plan goes as the page asks for it: naming the digest of
               // the plan it holds from the call before.
               window.__digests = window.__digests || {};
               const held = command + ' ' + form;
               if (form !== 'sent' && command.startsWith('evaluate_')) args.planDigest = window.__digests[held] || '';
               window.__TARNWICK__.invoke(command, args).then((value) => {
                 if (value && value.plan_digest) window.__digests[held] = value.plan_digest;
                 done(JSON.stringify(value).length);
               }, (error) => done(String(error)));`,
              command,
              args,
              extra,
            )
      const end = process.hrtime.bigint()
      expect(typeof answered, `${label}: ${answered}`).toBe('number')
      // The last stretch of the window is logged when the loop next polls.
      await sleep(200)
      let wall = 0
      let cpu = 0
      let longest = 0
      for (const [from, to, used] of stretches(log)) {
        const clipped = (to < end ? to : end) - (from > start ? from : start)
        if (clipped <= 0n) continue
        wall += ms(clipped)
        cpu += (ms(used) * Number(clipped)) / Number(to - from)
        longest = Math.max(longest, ms(clipped))
      }
      figures[label].wall.push(wall)
      figures[label].cpu.push(cpu)
      figures[label].longest.push(longest)
    }
  }
  stopLoad()
  const loadAverage = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  const figure = (values: number[]) => `${median(values).toFixed(1)} ms median, ${Math.max(...values).toFixed(1)} ms worst`
  const lines: string[] = []
  for (const [label, { wall, cpu, longest }] of Object.entries(figures)) {
    lines.push(`${label}: main thread busy ${figure(wall)}; its processor time ${figure(cpu)}; longest stretch ${figure(longest)}`)
  }
  for (const [command] of COMMANDS) {
    const whole = figures[`${command}, ${WHOLE}`]
    const small = figures[`${command}, ${SMALL}`]
    lines.push(
      `${command}: whole against small collection, processor time ${(median(whole.cpu) / median(small.cpu)).toFixed(2)}x, ` +
        `main thread busy ${(median(whole.wall) / median(small.wall)).toFixed(2)}x, longest stretch ${(median(whole.longest) / median(small.longest)).toFixed(2)}x`,
    )
  }
  console.log(
    `[full-collection] ${cards} cards, ${RUNS} runs each, ${loadNote()}, load average ${loadAverage}\n[full-collection] ${lines.join('\n[full-collection] ')}`,
  )
  for (const [command] of COMMANDS) {
    const whole = median(figures[`${command}, ${WHOLE}`].cpu)
    const small = median(figures[`${command}, ${SMALL}`].cpu)
    expect.soft(whole, command).toBeLessThan(BUDGET_MS)
    expect.soft(whole, `${command} against the small collection`).toBeLessThanOrEqual(Math.max(small * RATIO_BUDGET, small + NOISE_MS))
  }
}, 900_000)
