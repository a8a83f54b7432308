// How long the assistant holds the page with a full collection (started by
// bench/ui/assistant_frames_bench.sh, not by the test command). The real
// program runs on a desktop (Xvfb, a window manager and a compositing
// manager) with a saved collection of every collectible card, three normal
// copies and one golden of each, so both strategies list every kind. A loop
// of animation frames runs in the page; for each step a player takes (a
// strategy tab, the drawer's radar page and back, each key of a search) the
// figure is the longest gap between two frames from the step until the page
// has drawn its answer and rested. Budget: 100 ms for a tab or page switch,
// the first visit of each page in the program's life included, and 50 ms
// for a keystroke of the search. The same steps are taken first with a small
// collection (TARNWICK_ASSISTANT_SMALL_KINDS kinds, 200 by default, some of
// them found by the search), in a program of its own on the same desktop,
// and the whole collection's median gap of each step must stay within 1.5
// times the small one's. TARNWICK_ASSISTANT_TURNS=N lets the two take N
// turns each, their figures pooled.
import { readFileSync, rmSync } from 'node:fs'
import { expect, it } from 'vitest'
import { saveFullCollection } from './fullCollection'
import { loadNote, startLoad, stopLoad } from './load'
import { makeHome, present, sleep, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, onScreen } from './screen'
import type { Session } from './webdriver'

const ROUNDS = Number(process.env.TARNWICK_ASSISTANT_ROUNDS ?? 3)
// The whole collection, or fewer kinds (TARNWICK_ASSISTANT_KINDS); the budget
// holds for the whole one.
const KINDS = Number(process.env.TARNWICK_ASSISTANT_KINDS ?? Infinity)
const SMALL_KINDS = Number(process.env.TARNWICK_ASSISTANT_SMALL_KINDS ?? 200)
const RATIO_BUDGET = 1.5
// How many times each collection takes its turn (TARNWICK_ASSISTANT_TURNS).
const TURNS = Number(process.env.TARNWICK_ASSISTANT_TURNS ?? 1)
const SWITCH_BUDGET_MS = 100
const KEY_BUDGET_MS = 50
// After the page shows its answer, frames are watched this much longer: work
// that follows the answer (images, a late list) counts too.
const REST_MS = 1_000
const KEY_INTERVAL_MS = 150
const FIRST_VISIT = 'first visit: '
const SEARCH = 'fire'
const ANSWER_TIMEOUT_MS = 60_000

let home = ''
let program: Program | null = null

async function closeProgram(): Promise<void> {
  await program?.close()
  program = null
  if (home) rmSync(home, { recursive: true, force: true })
  home = ''
}

desktopOfFile('assistant', async () => {
  stopLoad()
  await closeProgram()
})

// Every frame's time (performance.now()) from now on, kept in the page.
const FRAME_LOOP = `
  window.__frames = [];
  const loop = () => { window.__frames.push(performance.now()); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);`

// The longest gap between frames from `from` (a page time) to the last frame
// so far, the frame before `from` included, and the number of frames.
const LONGEST_GAP = `
  const from = arguments[0];
  const frames = window.__frames;
  let at = frames.findIndex((t) => t >= from);
  if (at < 0) return { gap: performance.now() - from, frames: 0 };
  let gap = at > 0 ? frames[at] - frames[at - 1] : frames[at] - from;
  for (let i = at + 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
  gap = Math.max(gap, performance.now() - frames[frames.length - 1]);
  return { gap, frames: frames.length - at };`

const pageNow = (session: Session) => session.execute<number>('return performance.now()')

const firstRowText = (session: Session) =>
  session.execute<string>('const row = document.querySelector("[data-testid=target-row]"); return row ? row.textContent : ""')

interface Step {
  label: string
  budget: number
  gaps: number[]
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

interface Measured {
  kinds: number
  listed: string
  steps: Map<string, Step>
  behind: number[]
  idleGaps: number[]
}

// Every step with one collection of `count` kinds, in a program of its own.
async function measure(count: number): Promise<Measured> {
  home = makeHome()
  const kinds = saveFullCollection(home, { normal: 3, golden: 1 }, count, SEARCH)
  program = await startProgram({ home })
  const { session } = program
  await waitFor(session, () => present(session, '#desktop-tab-assistant'), ANSWER_TIMEOUT_MS)
  await onScreen(session)
  await session.click('#desktop-tab-assistant')
  await waitFor(session, () => session.execute<boolean>('return document.querySelectorAll("[data-testid=target-row]").length > 0'), ANSWER_TIMEOUT_MS)
  const listed = await session.execute<string>('return document.querySelector("[data-testid=selection-count]").textContent')
  await sleep(REST_MS)
  await session.execute(FRAME_LOOP)
  startLoad()

  const steps = new Map<string, Step>()
  async function step(label: string, budget: number, act: () => Promise<void>, answered: () => Promise<boolean>) {
    const from = await pageNow(session)
    await act()
    await waitFor(session, answered, ANSWER_TIMEOUT_MS)
    await sleep(REST_MS)
    const { gap } = await session.execute<{ gap: number; frames: number }>(LONGEST_GAP, from)
    const entry = steps.get(label) ?? { label, budget, gaps: [] }
    entry.gaps.push(gap)
    steps.set(label, entry)
  }

  // Nothing asked: the harness's own frame gaps, for comparison.
  const idle = async () => {
    const from = await pageNow(session)
    await sleep(REST_MS)
    return (await session.execute<{ gap: number }>(LONGEST_GAP, from)).gap
  }
  const idleGaps: number[] = []

  const selected = (tab: string) => `return document.querySelector("[data-testid=tab-${tab}]").getAttribute("aria-selected") === "true"`
  // The first round is each page's first visit in the program's life, when
  // the web view lays the page out for the first time: it is printed apart,
  // and held to the same budget.
  for (let round = 0; round <= ROUNDS; round++) {
    const prefix = round === 0 ? FIRST_VISIT : ''
    if (round > 0) idleGaps.push(await idle())
    for (const tab of ['aggressive', 'safe']) {
      const before = await firstRowText(session)
      await step(`${prefix}${tab} tab`, SWITCH_BUDGET_MS, () => session.click(`[data-testid="tab-${tab}"]`), async () =>
        (await session.execute<boolean>(selected(tab))) && (await firstRowText(session)) !== before,
      )
    }
    await step(`${prefix}radar page`, SWITCH_BUDGET_MS, () => session.click('#desktop-tab-radar'), () =>
      session.execute<boolean>('return !document.querySelector("[data-testid=main-panel]") && !!document.querySelector("#desktop-content > *")'),
    )
    await step(`${prefix}back to the assistant`, SWITCH_BUDGET_MS, () => session.click('#desktop-tab-assistant'), () =>
      session.execute<boolean>('return document.querySelectorAll("[data-testid=target-row]").length > 0'),
    )
  }

  // The search, in English, where the names a search for "fire" finds show
  // the word: each key, and when the list showed the last key's answer.
  await session.click('[data-testid="lang-toggle"]')
  await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=tab-safe]").textContent.includes("Safe")'))
  await sleep(REST_MS)
  const behind: number[] = []
  for (let round = 0; round < ROUNDS; round++) {
    // From before the first key on, each frame checks whether the list
    // shows the whole word's answer; the first that does is the answer's.
    await session.execute(`
      window.__lastKey = 0;
      window.__answered = 0;
      const field = document.querySelector('[data-testid=search]');
      field.addEventListener('input', () => (window.__lastKey = performance.now()));
      const check = () => {
        const rows = [...document.querySelectorAll('[data-testid=target-row]')];
        const word = ${JSON.stringify(SEARCH)};
        if (field.value === word && rows.length > 0 && rows.every((row) => row.textContent.toLowerCase().includes(word))) window.__answered = performance.now();
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);`)
    const from = await pageNow(session)
    for (const key of SEARCH) {
      await session.sendKeys('[data-testid="search"]', key)
      await sleep(KEY_INTERVAL_MS)
    }
    await waitFor(session, () => session.execute<boolean>('return window.__answered > 0'), ANSWER_TIMEOUT_MS)
    await sleep(REST_MS)
    const { gap } = await session.execute<{ gap: number }>(LONGEST_GAP, from)
    const entry = steps.get(`typing "${SEARCH}"`) ?? { label: `typing "${SEARCH}"`, budget: KEY_BUDGET_MS, gaps: [] }
    entry.gaps.push(gap)
    steps.set(entry.label, entry)
    behind.push(await session.execute<number>('return window.__answered - window.__lastKey'))
    // Emptied again for the next round, a key at a time.
    const cleared = Date.now()
    for (let i = 0; i < SEARCH.length; i++) {
      await session.sendKeys('[data-testid="search"]', '\uE003')
      await sleep(KEY_INTERVAL_MS)
    }
    await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=search]").value === ""'))
    await sleep(Math.max(0, REST_MS - (Date.now() - cleared)))
  }
  stopLoad()
  await closeProgram()
  return { kinds, listed, steps, behind, idleGaps }
}

function pool(into: Measured, more: Measured): void {
  for (const [label, step] of more.steps) {
    const entry = into.steps.get(label)
    if (entry) entry.gaps.push(...step.gaps)
    else into.steps.set(label, step)
  }
  into.behind.push(...more.behind)
  into.idleGaps.push(...more.idleGaps)
}

const ratioOf = (whole: Step, small: Step | undefined) => (small ? median(whole.gaps) / median(small.gaps) : NaN)

it('keeps every tab switch and keystroke of the assistant within a frame or two with a full collection', async () => {
  // The two collections take turns, so that a machine whose load changes
  // meets both alike; each step's gaps of all turns are pooled.
  const small = await measure(SMALL_KINDS)
  const whole = await measure(KINDS)
  for (let turn = 1; turn < TURNS; turn++) {
    pool(small, await measure(SMALL_KINDS))
    pool(whole, await measure(KINDS))
  }
  const loadAverage = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  const report = ({ kinds, listed, steps, behind, idleGaps }: Measured, compared?: Measured) => {
    const lines = [...steps.values()].map((entry) => {
      const { label, budget, gaps } = entry
      const over = Math.max(...gaps) <= budget ? '' : ' OVER'
      const ratio = compared ? ratioOf(entry, compared.steps.get(label)) : NaN
      const against = Number.isNaN(ratio) ? '' : `; ${ratio.toFixed(2)}x the small collection's`
      return label.startsWith(FIRST_VISIT) && gaps.length === 1
        ? `${label}: longest frame gap ${gaps[0].toFixed(0)} ms (once; budget ${budget} ms)${over}${against}`
        : `${label}: longest frame gap ${median(gaps).toFixed(0)} ms median, ${Math.max(...gaps).toFixed(0)} ms worst ` +
            `(${gaps.map((gap) => gap.toFixed(0)).join(', ')}; budget ${budget} ms)${over}${against}`
    })
    if (behind.length > 0)
      lines.push(`the list showed the search's answer ${median(behind).toFixed(0)} ms after the last key (median; ${behind.map((ms) => ms.toFixed(0)).join(', ')})`)
    lines.push(`idle, nothing asked: longest frame gap ${median(idleGaps).toFixed(0)} ms median, ${Math.max(...idleGaps).toFixed(0)} ms worst`)
    return `[assistant] ${kinds} kinds saved, the list counting ${listed.trim()}; ${ROUNDS} rounds, ${loadNote()}\n` + `[assistant] ${lines.join('\n[assistant] ')}`
  }
  console.log(`[assistant] load average ${loadAverage}\n${report(small)}\n${report(whole, small)}`)
  // Every failure is named, the budgets' and the comparison's alike.
  for (const { label, budget, gaps } of whole.steps.values()) expect.soft(Math.max(...gaps), label).toBeLessThanOrEqual(budget)
  for (const entry of whole.steps.values()) {
    const ratio = ratioOf(entry, small.steps.get(entry.label))
    if (!entry.label.startsWith(FIRST_VISIT)) expect.soft(ratio, `${entry.label} against the small collection`).toBeLessThanOrEqual(RATIO_BUDGET)
  }
}, 1_800_000)
