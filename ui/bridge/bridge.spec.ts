import { afterEach, describe, expect, it } from 'vitest'
import { convertFileSrc, createChannel, invoke, listen, setBridge, type CommandName } from './index'
import { createHarness } from './harness'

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
