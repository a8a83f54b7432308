// Rules every style sheet of the page keeps. The program's web view reads
// only the prefixed `-webkit-user-select`; a sheet that writes the standard
// property alone lets a drag on a head highlight the titles under it.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

const ROOT = join(__dirname, '..')
const SKIPPED = new Set(['node_modules', 'dist', 'e2e'])

function sheets(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    if (SKIPPED.has(name)) return []
    const path = join(folder, name)
    if (statSync(path).isDirectory()) return sheets(path)
    return /\.(vue|css)$/.test(name) ? [path] : []
  })
}

describe('text selection', () => {
  it('writes every user-select with the prefixed property of the same value beside it', () => {
    const unpaired: string[] = []
    for (const file of sheets(ROOT)) {
      const text = readFileSync(file, 'utf8')
      for (const match of text.matchAll(/(^|[^-])user-select:\s*([a-z]+)/gm)) {
        if (!text.includes(`-webkit-user-select: ${match[2]}`)) unpaired.push(`${relative(ROOT, file)}: ${match[2]}`)
      }
    }
    expect(unpaired).toEqual([])
  })

  it('turns selection off for the whole page and back on for fields', () => {
    const global = readFileSync(join(ROOT, 'boot/global.css'), 'utf8')
    expect(global).toMatch(/#app \{[^}]*-webkit-user-select: none;/)
    expect(global).toMatch(/input,\s*textarea,\s*\[contenteditable\] \{\s*-webkit-user-select: text;/)
  })
})

describe('animations', () => {
  // Every frame of the program's window costs a fifth of a second of a core
  // or more on a desktop without a graphics card, whatever part of it
  // changes: a looping animation, stepped or on a layer of its own, kept
  // cores busy for as long as it ran. Nothing loops in a sheet; marks that
  // pulse or show work in progress step with the page's pulse clock
  // (shared/pulse.ts, shared/BusyMark.vue).
  it('loops nothing, and glides nothing but transform and opacity', () => {
    const loops: string[] = []
    const glides: string[] = []
    for (const file of sheets(ROOT)) {
      const text = readFileSync(file, 'utf8')
      for (const match of text.matchAll(/animation(?:-iteration-count)?:[^;]*\binfinite\b/g)) loops.push(`${relative(ROOT, file)}: ${match[0]}`)
      for (const match of text.matchAll(/transition:\s*([^;]+);/g))
        for (const part of match[1].split(','))
          if (!/^\s*(none|opacity|transform)\b/.test(part)) glides.push(`${relative(ROOT, file)}: ${part.trim()}`)
    // The drawer's fold glides its width for 0.18 s after a click, as its
    // page asks; it never runs while the page idles.
    glides.splice(glides.indexOf('app/DesktopShell.css: width 0.18s ease'), 1)
    }
    expect(loops).toEqual([])
    expect(glides).toEqual([])
  })
})

describe('layers', () => {
  it('puts the feedback form above every other layer of the page', () => {
    const layers: Array<{ where: string; z: number }> = []
    for (const file of sheets(ROOT)) {
      const text = readFileSync(file, 'utf8')
      for (const match of text.matchAll(/([^{}]+)\{[^}]*?z-index:\s*(\d+)/g))
        layers.push({ where: `${relative(ROOT, file)} ${match[1].trim().split('\n').pop()}`, z: Number(match[2]) })
    }
    const form = layers.find((layer) => layer.where === 'feedback/FeedbackModal.css .feedback-frame')!
    expect(form).toBeDefined()
    expect(layers.filter((layer) => layer !== form && layer.z >= form.z)).toEqual([])
  })
})

describe('colours', () => {
  // A colour written outside the palette drifts from its neighbours, and a
  // misspelt palette name is not an error to the browser: the rule is
  // dropped and the element falls back to black or transparent.
  const PALETTE = 'shared/palette.css'
  const COLOUR_NAME = /var\(--((?:black|white|[a-z]+-\d+)(?:-rgb)?)\)/g

  function styleText(file: string): string {
    const text = readFileSync(file, 'utf8')
    if (file.endsWith('.css')) return text
    return [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((match) => match[1]).join('\n')
  }

  it('writes every colour of a sheet as a palette name that the palette defines', () => {
    const defined = new Set([...readFileSync(join(ROOT, PALETTE), 'utf8').matchAll(/^\s*--([\w-]+):/gm)].map((m) => m[1]))
    const literals: string[] = []
    const unknown: string[] = []
    for (const file of sheets(ROOT)) {
      const where = relative(ROOT, file)
      if (where === PALETTE) continue
      const text = styleText(file)
      for (const match of text.matchAll(/#[0-9a-f]{3,8}\b|rgba?\(\s*\d/gi)) literals.push(`${where}: ${match[0]}`)
      for (const match of text.matchAll(COLOUR_NAME)) if (!defined.has(match[1])) unknown.push(`${where}: ${match[1]}`)
    }
    expect(literals).toEqual([])
    expect(unknown).toEqual([])
  })

  it('loads the palette before any sheet of the page that every window boots', () => {
    const boot = readFileSync(join(ROOT, 'boot/main.ts'), 'utf8')
    expect(boot.indexOf(`'../${PALETTE}'`)).toBeGreaterThanOrEqual(0)
    expect(boot.indexOf(`'../${PALETTE}'`)).toBeLessThan(boot.indexOf("'./global.css'"))
  })
})
