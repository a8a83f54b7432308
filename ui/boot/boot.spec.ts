import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness } from '../bridge/harness'
import { blockContextMenu, bootPage, loadRoot, rootForHash, startCardDataService } from './boot'

describe('boot', () => {
  it('chooses the preview root only for its exact hash', () => {
    const cases: Array<[string, string]> = [
      ['#desktop-card-preview', 'preview'],
      ['', 'main'],
      ['#', 'main'],
      ['#desktop-card-preview-x', 'main'],
      ['#dashboard', 'main'],
    ]
    for (const [hash, kind] of cases) expect(rootForHash(hash), hash).toBe(kind)
  })

  // The first load compiles the main window's whole application: on a busy
  // machine that takes a while (the configured bound leaves room for it).
  it('loads a different component for each root', async () => {
    const main = await loadRoot('main')
    const preview = await loadRoot('preview')
    expect(main).toBeTruthy()
    expect(preview).toBeTruthy()
    expect(main).not.toBe(preview)
  })

  it('suppresses the context menu except on editable elements', () => {
    blockContextMenu(document)
    document.body.innerHTML = '<div id="plain"></div><input id="field"><textarea id="area"></textarea><div id="edit" contenteditable="true"><span id="inner">x</span></div>'
    const fire = (id: string) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      document.getElementById(id)!.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(fire('plain')).toBe(true)
    expect(fire('field')).toBe(false)
    expect(fire('area')).toBe(false)
    expect(fire('inner')).toBe(false)
  })
})

describe('bootPage', () => {
  afterEach(() => {
    setBridge(null)
    window.location.hash = ''
    delete window.__tarnwickAutomation
    document.head.innerHTML = ''
    vi.restoreAllMocks()
  })

  it('mounts the preview root for its hash, which asks for the shown preview and never for the game reader or the tracker', async () => {
    const harness = createHarness({ get_card_data_status: () => null, get_desktop_card_preview: () => null })
    setBridge(harness.bridge)
    document.head.innerHTML = '<meta name="tarnwick:automation" content="1">'
    document.body.innerHTML = '<div id="app"></div>'
    window.location.hash = '#desktop-card-preview'
    await bootPage()
    await flushPromises()
    expect(document.querySelector('[data-testid="preview-root"]')).not.toBeNull()
    const names = harness.commandNames()
    expect(names).toContain('get_card_data_status')
    expect(names).toContain('get_desktop_card_preview')
    expect(names).not.toContain('authorize_game_reader')
    expect(names).not.toContain('start_tracker')
    // Under automation the page writes down its own commands.
    expect(window.__tarnwickAutomation?.journal).toEqual(names)
  })

  it('goes on without the card-data service when it cannot start, and logs why', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await startCardDataService()
    expect(log).toHaveBeenCalledWith(
      '[CardData] Could not initialize update listener:',
      expect.objectContaining({ message: 'The Tarnwick bridge is not available on this page' }),
    )
    expect(window.__tarnwickAutomation).toBeUndefined()
  })
})
