import { describe, expect, it } from 'vitest'
import { blockContextMenu, loadRoot, rootForHash } from './boot'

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
