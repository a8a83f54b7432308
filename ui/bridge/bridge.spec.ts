import { afterEach, describe, expect, it } from 'vitest'
import { convertFileSrc, createChannel, invoke, listen, setBridge, type CommandName } from './index'
import { evaluateSafe, getNerfRadarData, getPackAdvisorData } from './api'
import { createHarness } from './harness'
import type { Card } from './types'

afterEach(() => setBridge(null))

describe('bridge', () => {
  it('resolves answers and rejects with the core error text unchanged', async () => {
    const harness = createHarness({ get_app_version: () => '0.2.72' })
    setBridge(harness.bridge)
    await expect(invoke('get_app_version')).resolves.toBe('0.2.72')
    // A name the core does not know, as a page with a typo would send it.
    await expect(invoke('Exit_app' as CommandName)).rejects.toBe('Command Exit_app not found')
    expect(harness.calls.map((c) => c.command)).toEqual(['get_app_version', 'Exit_app'])
  })

  it('rejects with a plain text when the page has no bridge', async () => {
    await expect(invoke('get_app_version')).rejects.toBe('The Tarnwick bridge is not available on this page')
  })

  it('stops delivering events after unlisten', async () => {
    const harness = createHarness()
    setBridge(harness.bridge)
    const seen: unknown[] = []
    const unlisten = await listen('hs-tracker-update', (event) => seen.push(event.payload))
    harness.emitFromCore('hs-tracker-update', { turn: 1 })
    unlisten()
    harness.emitFromCore('hs-tracker-update', { turn: 2 })
    expect(seen).toEqual([{ turn: 1 }])
    expect(harness.listenerCount('hs-tracker-update')).toBe(0)
  })

  it('encodes channels as data and file paths as asset addresses', () => {
    setBridge(createHarness().bridge)
    const channel = createChannel<string>(() => {})
    expect(JSON.parse(JSON.stringify({ onImage: channel }))).toEqual({ onImage: { __channel__: channel.id } })
    expect(convertFileSrc('/tmp/card cache/CS2_029.png')).toBe('asset://localhost/%2Ftmp%2Fcard%20cache%2FCS2_029.png')
  })
})

describe('card lists the core holds', () => {
  const missing = (command: string) =>
    `invalid args \`cards\` for command \`${command}\`: command ${command} missing required key cards`

  // Answers as the core does: a list sent under a key is held; a key alone
  // is answered from the held list, or as a missing list.
  function holdingCore() {
    const held = new Map<unknown, unknown>()
    const answer = (command: string) => (args: unknown) => {
      const { cards, cardsKey } = args as { cards?: unknown; cardsKey?: string }
      if (cards !== undefined) held.set(cardsKey, cards)
      else if (!held.has(cardsKey)) throw missing(command)
      return { counted: (held.get(cardsKey) as unknown[]).length }
    }
    const harness = createHarness({
      evaluate_safe: answer('evaluate_safe'),
      get_nerf_radar_data: answer('get_nerf_radar_data'),
      get_pack_advisor_data: () => {
        throw 'no pack data'
      },
    })
    setBridge(harness.bridge)
    return { harness, held }
  }

  const config = { preference: 'PreferNormal', keep_wild_cards: true }
  const sentCards = (harness: ReturnType<typeof createHarness>) => harness.calls.map((call) => 'cards' in (call.args as object))

  it('sends a list once, names it afterwards, and sends it again when the core no longer holds it', async () => {
    const { harness, held } = holdingCore()
    const cards = [{ id: 'A' }, { id: 'B' }] as unknown as Card[]
    // Two calls at once: the second waits for the list the first carries.
    const answers = await Promise.all([evaluateSafe({ cards, config }), getNerfRadarData({ cards })])
    expect(answers).toEqual([{ counted: 2 }, { counted: 2 }])
    expect(sentCards(harness)).toEqual([true, false])
    const key = (harness.calls[0].args as { cardsKey: string }).cardsKey
    expect(harness.calls[1].args).toEqual({ cardsKey: key })
    expect(harness.argsOf(harness.calls[1])).toEqual({ cards })

    held.clear()
    await expect(evaluateSafe({ cards, config })).resolves.toEqual({ counted: 2 })
    expect(sentCards(harness).slice(2)).toEqual([false, true])

    // A new list is a new key; other failures reach the caller unchanged.
    const more = [...cards, { id: 'C' }] as unknown as Card[]
    await expect(evaluateSafe({ cards: more, config })).resolves.toEqual({ counted: 3 })
    expect((harness.calls.at(-1)!.args as { cardsKey: string }).cardsKey).not.toBe(key)
    await expect(getPackAdvisorData({ cards })).rejects.toBe('no pack data')
    expect(harness.callsOf('get_pack_advisor_data')).toHaveLength(1)
    // Without cards the advisors judge the saved collection, as before.
    await getNerfRadarData({ cards: null }).catch(() => undefined)
    expect(harness.calls.at(-1)!.args).toEqual({ cards: null })
  })
})
