// How long the assistant holds the page with a full collection (started by
// bench/ui/assistant_frames_bench.sh, not by the test command). Real
// programs run on one desktop (Xvfb, a window manager and a compositing
// manager): one with a saved collection of every collectible card, one with
// a small collection (TARNWICK_ASSISTANT_SMALL_KINDS kinds, 200 by default,
// half of them found by the search), and a loopback stand-in serves them
// card art, so the rows draw their art. Each kind is saved with two normal
// copies (TARNWICK_ASSISTANT_COPIES="normal,golden" to change that; "3,1"
// makes the safe plan list every kind too), so the aggressive plan lists
// every kind and the safe one the Legendaries: 787 rows against about 20. A
// loop of animation frames runs in each page.
//
// TARNWICK_ASSISTANT_ORDER picks how the two programs meet the machine:
// "together" (the default) runs both side by side and takes every step a
// player takes (a strategy tab, the drawer's radar page and back, each key
// of a search) in the small program and then in the whole one, so that both
// meet the machine's load of the same moment; "whole,small" or
// "small,whole" runs one program at a time in that order, the first ended
// before the second starts, so neither program's work falls into the
// other's figures.
//
// A step's figure is the longest gap between two frames from the step until
// the page has drawn its answer (and, for a switch, rested). A key's answer
// is the list filtered by the field's new text, drawn, and its figure covers
// at least KEY_WINDOW_MS from the press, so the work that follows the list
// (its rows' art, a late list) counts too: keys are typed one at a time, the
// page resting between them. Budget: 100 ms for a tab or page switch, the
// first visit of each page in the program's life included, and 50 ms for a
// keystroke; and the whole collection's median gap of each step within 1.5
// times the small one's.
import { execFileSync } from 'node:child_process'
import { readFileSync, readlinkSync, rmSync } from 'node:fs'
import { expect, it } from 'vitest'
import { startArtServer, type ArtServer } from './cardArt'
import { saveFullCollection } from './fullCollection'
import { loadNote, startLoad, stopLoad } from './load'
import { BINARY, makeHome, present, processTree, sleep, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, viewable } from './screen'
import type { Session } from './webdriver'

const ROUNDS = Number(process.env.TARNWICK_ASSISTANT_ROUNDS ?? 3)
// The whole collection, or fewer kinds (TARNWICK_ASSISTANT_KINDS); the budget
// holds for the whole one.
const KINDS = Number(process.env.TARNWICK_ASSISTANT_KINDS ?? Infinity)
const SMALL_KINDS = Number(process.env.TARNWICK_ASSISTANT_SMALL_KINDS ?? 200)
const [NORMAL_COPIES, GOLDEN_COPIES] = (process.env.TARNWICK_ASSISTANT_COPIES ?? '2,0').split(',').map(Number)
// Each key of the search is measured on its own: the word typed this many
// times (TARNWICK_ASSISTANT_KEY_ROUNDS), 16 keys by default.
const KEY_ROUNDS = Number(process.env.TARNWICK_ASSISTANT_KEY_ROUNDS ?? 4)
const RATIO_BUDGET = 1.5
const SWITCH_BUDGET_MS = 100
const KEY_BUDGET_MS = 50
// After a switch shows its answer, frames are watched this much longer: work
// that follows the answer (images, a late list) counts too. The page also
// rests this long between keys.
const REST_MS = 1_000
const FIRST_VISIT = 'first visit: '
const KEY_STEP = 'a key of the search'
const SEARCH = 'fire'
const ANSWER_TIMEOUT_MS = 60_000
// A key's figure covers at least this long from its press.
const KEY_WINDOW_MS = 800
const ORDERS = ['together', 'whole,small', 'small,whole'] as const
const ORDER = (process.env.TARNWICK_ASSISTANT_ORDER ?? 'together') as (typeof ORDERS)[number]
const MAIN_TITLE = 'Tarnwick Overlay'

interface Step {
  label: string
  budget: number
  gaps: number[]
}

interface Side {
  kinds: number
  home: string
  program: Program | null
  session: Session
  listed: string
  steps: Map<string, Step>
  behind: number[]
  idleGaps: number[]
}

const sides: Side[] = []
let art: ArtServer | null = null

async function closeSides(): Promise<void> {
  for (const side of sides.splice(0)) {
    await side.program?.close()
    rmSync(side.home, { recursive: true, force: true })
  }
}

desktopOfFile('assistant', async () => {
  stopLoad()
  await closeSides()
  await art?.close()
})

// Every frame's time (performance.now()) from now on, kept in the page, and
// the longest gap between frames from a page time to the last frame so far,
// the frame before that time included, with the number of frames.
const FRAME_LOOP = `
  window.__frames = [];
  const loop = () => { window.__frames.push(performance.now()); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  window.__longestGap = (from) => {
    const frames = window.__frames;
    let at = frames.findIndex((t) => t >= from);
    if (at < 0) return { gap: performance.now() - from, frames: 0 };
    let gap = at > 0 ? frames[at] - frames[at - 1] : frames[at] - from;
    for (let i = at + 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
    gap = Math.max(gap, performance.now() - frames[frames.length - 1]);
    return { gap, frames: frames.length - at };
  };`

const LONGEST_GAP = 'return window.__longestGap(arguments[0])'

const pageNow = (session: Session) => session.execute<number>('return performance.now()')

const firstRowText = (session: Session) =>
  session.execute<string>('const row = document.querySelector("[data-testid=target-row]"); return row ? row.textContent : ""')

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

function record(side: Side, label: string, budget: number, gap: number): void {
  const entry = side.steps.get(label) ?? { label, budget, gaps: [] }
  entry.gaps.push(gap)
  side.steps.set(label, entry)
}

// The program's window "main": with two programs on the desktop, the one of
// this program's process.
function windowOf(program: Program): string | null {
  const pid = processTree(program.driver.pid!).find((candidate) => {
    try {
      return readlinkSync(`/proc/${candidate}/exe`) === BINARY
    } catch {
      return false
    }
  })
  if (pid === undefined) return null
  try {
    const ids = execFileSync('xdotool', ['search', '--all', '--pid', String(pid), '--name', `^${MAIN_TITLE}$`], { encoding: 'utf8' })
    return ids.trim().split('\n').find((id) => id !== '') ?? null
  } catch {
    return null
  }
}

// A program with a collection of `count` kinds, its assistant shown.
async function open(count: number): Promise<Side> {
  const home = makeHome()
  const kinds = saveFullCollection(home, { normal: NORMAL_COPIES, golden: GOLDEN_COPIES }, count, SEARCH)
  const side: Side = { kinds, home, program: null, session: null as unknown as Session, listed: '', steps: new Map(), behind: [], idleGaps: [] }
  sides.push(side)
  const program = await startProgram({ home, env: { TARNWICK_CARD_ART_BASE: art!.base } })
  side.program = program
  const { session } = program
  side.session = session
  await waitFor(session, () => present(session, '#desktop-tab-assistant'), ANSWER_TIMEOUT_MS)
  let id: string | null = null
  await waitFor(null, () => (id = windowOf(program)) !== null, ANSWER_TIMEOUT_MS)
  const shown = await session.executeAsync<boolean>(
    `const done = arguments[0];
     window.__TARNWICK__.invoke('show_overlay').then(() => done(true), () => done(false))`,
  )
  if (!shown) throw new Error('show_overlay was refused')
  await waitFor(null, () => viewable(id!))
  await session.click('#desktop-tab-assistant')
  await waitFor(session, () => session.execute<boolean>('return document.querySelectorAll("[data-testid=target-row]").length > 0'), ANSWER_TIMEOUT_MS)
  side.listed = await session.execute<string>('return document.querySelector("[data-testid=selection-count]").textContent')
  return side
}

// One step in one program: the longest frame gap from the step until the
// page answered and rested.
async function step(side: Side, label: string, budget: number, act: () => Promise<void>, answered: () => Promise<boolean>) {
  const { session } = side
  const from = await pageNow(session)
  await act()
  await waitFor(session, answered, ANSWER_TIMEOUT_MS)
  await sleep(REST_MS)
  record(side, label, budget, (await session.execute<{ gap: number }>(LONGEST_GAP, from)).gap)
}

// Nothing asked: the harness's own frame gaps, for comparison.
async function idle(side: Side): Promise<void> {
  const from = await pageNow(side.session)
  await sleep(REST_MS)
  side.idleGaps.push((await side.session.execute<{ gap: number }>(LONGEST_GAP, from)).gap)
}

const selected = (tab: string) => `return document.querySelector("[data-testid=tab-${tab}]").getAttribute("aria-selected") === "true"`

async function switches(side: Side, prefix: string): Promise<void> {
  const { session } = side
  for (const tab of ['aggressive', 'safe']) {
    const before = await firstRowText(session)
    await step(side, `${prefix}${tab} tab`, SWITCH_BUDGET_MS, () => session.click(`[data-testid="tab-${tab}"]`), async () =>
      (await session.execute<boolean>(selected(tab))) && (await firstRowText(session)) !== before,
    )
  }
  await step(side, `${prefix}radar page`, SWITCH_BUDGET_MS, () => session.click('#desktop-tab-radar'), () =>
    session.execute<boolean>('return !document.querySelector("[data-testid=main-panel]") && !!document.querySelector("#desktop-content > *")'),
  )
  await step(side, `${prefix}back to the assistant`, SWITCH_BUDGET_MS, () => session.click('#desktop-tab-assistant'), () =>
    session.execute<boolean>('return document.querySelectorAll("[data-testid=target-row]").length > 0'),
  )
}

const filteredBy = (session: Session, text: string) => () =>
  session.execute<boolean>('return document.querySelector("[data-testid=main-panel]").dataset.filteredBy === arguments[0]', text)

// One key: from its press until the frame after the page shows the list the
// field's new text filters, and at least KEY_WINDOW_MS.
async function key(side: Side, typed: string): Promise<void> {
  const { session } = side
  await session.execute('window.__keyAt = 0')
  await session.sendKeys('[data-testid="search"]', typed.slice(-1))
  await waitFor(session, filteredBy(session, typed), ANSWER_TIMEOUT_MS)
  const { gap, after } = await session.executeAsync<{ gap: number; after: number }>(
    `const done = arguments[arguments.length - 1];
     const from = window.__keyAt;
     const shown = performance.now();
     const measure = () => requestAnimationFrame(() => requestAnimationFrame(() => done({ gap: window.__longestGap(from).gap, after: shown - from })));
     setTimeout(measure, Math.max(0, from + arguments[0] - shown));`,
    KEY_WINDOW_MS,
  )
  record(side, KEY_STEP, KEY_BUDGET_MS, gap)
  side.behind.push(after)
}

// Every step in each of the programs, each step taken in all of them in turn.
async function takeSteps(group: Side[]): Promise<void> {
  for (const side of group) {
    await sleep(REST_MS)
    await side.session.execute(FRAME_LOOP)
  }
  startLoad()
  // The first round is each page's first visit in the program's life, when
  // the web view lays the page out for the first time: it is printed apart,
  // and held to the same budget.
  for (let round = 0; round <= ROUNDS; round++) {
    for (const side of group) {
      if (round > 0) await idle(side)
      await switches(side, round === 0 ? FIRST_VISIT : '')
    }
  }
  // The search, in English, where the names a search for "fire" finds show
  // the word.
  for (const side of group) {
    const { session } = side
    await session.click('[data-testid="lang-toggle"]')
    await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=tab-safe]").textContent.includes("Safe")'))
    await session.execute(`
      window.__keyAt = 0;
      document.querySelector('[data-testid=search]').addEventListener('keydown', () => (window.__keyAt = performance.now()), true);`)
  }
  await sleep(REST_MS)
  for (let round = 0; round < KEY_ROUNDS; round++) {
    for (let i = 1; i <= SEARCH.length; i++) {
      for (const side of group) await key(side, SEARCH.slice(0, i))
      await sleep(REST_MS)
    }
    // Emptied again for the next round, a key at a time, not measured.
    for (const side of group) {
      for (let i = 0; i < SEARCH.length; i++) await side.session.sendKeys('[data-testid="search"]', '\uE003')
      await waitFor(side.session, filteredBy(side.session, ''), ANSWER_TIMEOUT_MS)
    }
    await sleep(REST_MS)
  }
  stopLoad()
}

it('keeps every tab switch and keystroke of the assistant within a frame or two with a full collection', async () => {
  expect(ORDERS, 'TARNWICK_ASSISTANT_ORDER').toContain(ORDER)
  art = await startArtServer({ distinct: 8 })
  let small: Side
  let whole: Side
  if (ORDER === 'together') {
    small = await open(SMALL_KINDS)
    whole = await open(KINDS)
    await takeSteps([small, whole])
  } else {
    // One program at a time: each ends before the next starts.
    const taken = new Map<string, Side>()
    for (const which of ORDER.split(',')) {
      const side = await open(which === 'small' ? SMALL_KINDS : KINDS)
      await takeSteps([side])
      await side.program?.close()
      side.program = null
      taken.set(which, side)
    }
    small = taken.get('small')!
    whole = taken.get('whole')!
  }
  const loadAverage = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  const ratioOf = (entry: Step) => {
    const other = small.steps.get(entry.label)
    return other ? median(entry.gaps) / median(other.gaps) : NaN
  }
  const report = ({ kinds, listed, steps, behind, idleGaps }: Side, compared: boolean) => {
    const lines = [...steps.values()].map((entry) => {
      const { label, budget, gaps } = entry
      const over = Math.max(...gaps) <= budget ? '' : ' OVER'
      const ratio = compared ? ratioOf(entry) : NaN
      const against = Number.isNaN(ratio) ? '' : `; ${ratio.toFixed(2)}x the small collection's`
      return label.startsWith(FIRST_VISIT)
        ? `${label}: longest frame gap ${gaps[0].toFixed(0)} ms (once; budget ${budget} ms)${over}${against}`
        : `${label}: longest frame gap ${median(gaps).toFixed(0)} ms median, ${Math.max(...gaps).toFixed(0)} ms worst ` +
            `(${gaps.map((gap) => gap.toFixed(0)).join(', ')}; budget ${budget} ms)${over}${against}`
    })
    lines.push(`the list showed each key's answer ${median(behind).toFixed(0)} ms after the key (median; ${behind.map((ms) => ms.toFixed(0)).join(', ')})`)
    lines.push(`idle, nothing asked: longest frame gap ${median(idleGaps).toFixed(0)} ms median, ${Math.max(...idleGaps).toFixed(0)} ms worst`)
    return `[assistant] ${kinds} kinds saved, the list counting ${listed.trim()}; ${ROUNDS} rounds, ${KEY_ROUNDS * SEARCH.length} keys, ${loadNote()}\n` + `[assistant] ${lines.join('\n[assistant] ')}`
  }
  const how = ORDER === 'together' ? 'the two programs took each step in turn' : `one program at a time, ${ORDER.replace(',', ' then ')}`
  console.log(`[assistant] load average ${loadAverage}; ${how}\n${report(small, false)}\n${report(whole, true)}`)
  // Every failure is named, the budgets' and the comparison's alike.
  for (const { label, budget, gaps } of whole.steps.values()) expect.soft(Math.max(...gaps), label).toBeLessThanOrEqual(budget)
  for (const entry of whole.steps.values()) {
    if (!entry.label.startsWith(FIRST_VISIT)) expect.soft(ratioOf(entry), `${entry.label} against the small collection`).toBeLessThanOrEqual(RATIO_BUDGET)
  }
}, 1_800_000)
