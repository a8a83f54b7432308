// The window's main thread after the strategies' lane rests. With a saved
// collection of every collectible card, the page runs the two strategies
// (the list under its key) and then reads and saves the collection, as the
// collection pages do; the main thread's page faults in those two calls are
// counted right after the strategies and again once their lane has rested
// (2.5 s). Resting, the lane hands back only its own memory: the main
// thread finds its free memory where it left it and faults in no more than
// a few hundred pages more than right after the strategies (when the rest
// handed every thread's free memory back, it faulted in thousands more).
import { readFileSync } from 'node:fs'
import { expect, it } from 'vitest'
import { endProgram, startOverWholeCollection, type Held } from './fullCollection'
import { sleep } from './program'
import { desktopOfFile } from './screen'
import type { Session } from './webdriver'

// Saving takes a few hundred fresh pages of its own in some calls and not in
// others, however long the lane has rested (about 480 either way); the hand-
// back of every thread's memory cost thousands.
const FEW_PAGES = 600
const RUNS = 3
const APART_MS = 200
const REST_MS = 2500

const held: Held = { home: '', program: null }

desktopOfFile('collection-faults', () => endProgram(held))

// The minor page faults of the process's main thread so far (the tenth
// field of its stat line).
function mainThreadFaults(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7])
}

// Sends the command from the page with the collection it holds and waits for
// its answer; answers the answer's length, or the error's text.
function invoke(session: Session, command: string, args: Record<string, unknown>, withCards: boolean): Promise<number | string> {
  return session.executeAsync<number | string>(
    `const done = arguments[arguments.length - 1];
     const args = Object.assign({}, arguments[1]);
     if (arguments[2]) args.cards = window.__benchCards;
     window.__TARNWICK__.invoke(arguments[0], args).then(
       (value) => done(JSON.stringify(value).length),
       (error) => done(String(error)));`,
    command,
    args,
    withCards,
  )
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

it('the collection calls on the main thread fault in no more once the strategies rest', async () => {
  const { session, pid } = await startOverWholeCollection(held)

  let listSent = false
  const strategies = async () => {
    const keyed = { cardsKey: 'collection' }
    const safe = await invoke(session, 'evaluate_safe', { ...keyed, config: { preference: 'PreferNormal', keep_wild_cards: true } }, !listSent)
    listSent = true
    const aggressive = await invoke(
      session,
      'evaluate_aggressive',
      { ...keyed, decks: [], config: { keep_deck_cards: true, rarities: ['Legendary', 'Epic', 'Rare', 'Common'], wild_only: false } },
      false,
    )
    expect([typeof safe, typeof aggressive], `${safe} ${aggressive}`).toEqual(['number', 'number'])
  }
  const faultsOf = async (command: string, args: Record<string, unknown>, withCards: boolean) => {
    const before = mainThreadFaults(pid)
    const answered = await invoke(session, command, args, withCards)
    expect(typeof answered, `${command}: ${answered}`).toBe('number')
    return mainThreadFaults(pid) - before
  }

  // Each call right after the strategies, or once their lane has rested.
  const calls = [
    ['get_cached_collection', {}, false],
    ['save_collection_snapshot', { decks: [] }, true],
  ] as const
  const figures: Record<string, { backToBack: number[]; rested: number[] }> = {}
  for (const [command, args, withCards] of calls) {
    figures[command] = { backToBack: [], rested: [] }
    for (const [which, pause] of [['backToBack', APART_MS], ['rested', REST_MS]] as const) {
      for (let run = 0; run < RUNS; run++) {
        await strategies()
        await sleep(pause)
        figures[command][which].push(await faultsOf(command, args, withCards))
      }
    }
  }
  const summary = calls.map(([command]) => `${command} ${figures[command].backToBack} / ${figures[command].rested}`)
  console.log(`[collection-faults] main-thread faults, right after the strategies / once their lane rested: ${summary.join('; ')}`)
  for (const [command] of calls) {
    const { backToBack, rested } = figures[command]
    expect.soft(median(rested), command).toBeLessThanOrEqual(median(backToBack) + FEW_PAGES)
  }
}, 300_000)
