// Pictures of the HUD over the stand-in game, composited as a compositor
// shows them, and the parts of them the HUD's end-to-end test compares.
import { execFileSync } from 'node:child_process'
import { mkdirSync, renameSync } from 'node:fs'
import { join } from 'node:path'
import { expect } from 'vitest'
import { SCREENSHOTS, pixels, screenRect, screenshot } from './screen'

export type Box = { x: number; y: number; width: number; height: number }

export interface Picture {
  width: number
  height: number
  composite: Buffer
  game: Buffer
}

// The HUD window's own picture laid over the game window's, as a compositor
// shows them (X keeps 32-bit pictures with premultiplied alpha), and the game
// window's picture alone: both RGB, the game window's size. The game's
// picture is written into `folder`.
export function hudOverGame(gameWindowId: string, hudWindowId: string | null, folder: string): Picture {
  const gameFile = join(folder, 'game.png')
  screenshot(gameWindowId, gameFile)
  const { width, height } = screenRect(gameWindowId)
  const under = pixels(gameFile, { x: 0, y: 0, width, height })
  const main = hudWindowId
  if (!main) throw new Error('window "main" is not on the screen')
  const dump = execFileSync('xwd', ['-silent', '-id', main], { maxBuffer: 256 * 1024 * 1024 })
  const field = (index: number) => dump.readUInt32BE(index * 4)
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, colours] = [field(0), field(7), field(11), field(12), field(19)]
  const [mainWidth, mainHeight] = [field(4), field(5)]
  expect(bitsPerPixel).toBe(32)
  const out = Buffer.from(under)
  for (let y = 0; y < Math.min(height, mainHeight); y++) {
    for (let x = 0; x < Math.min(width, mainWidth); x++) {
      const at = headerSize + colours * 12 + y * bytesPerLine + x * 4
      const pixel = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)
      const alpha = (pixel >>> 24) / 255
      const i = (y * width + x) * 3
      out[i] = Math.min(255, ((pixel >>> 16) & 0xff) + under[i] * (1 - alpha))
      out[i + 1] = Math.min(255, ((pixel >>> 8) & 0xff) + under[i + 1] * (1 - alpha))
      out[i + 2] = Math.min(255, (pixel & 0xff) + under[i + 2] * (1 - alpha))
    }
  }
  return { width, height, composite: out, game: under }
}

// The RGB bytes of a rectangle of a picture.
export function crop(picture: Picture, box: Box): Buffer {
  const rows: Buffer[] = []
  for (let y = Math.round(box.y); y < Math.round(box.y + box.height); y++) {
    const start = (y * picture.width + Math.round(box.x)) * 3
    rows.push(picture.composite.subarray(start, start + Math.round(box.width) * 3))
  }
  return Buffer.concat(rows)
}

// Pixels of a rectangle where the screen does not show the game as it is:
// what the HUD left there. A pixel counts when a channel is off by more than
// rounding.
const ROUNDING = 2
export function pixelsOverGame(picture: Picture, region: Box): number {
  let differing = 0
  for (let y = Math.ceil(region.y); y < Math.floor(region.y + region.height); y++) {
    for (let x = Math.ceil(region.x); x < Math.floor(region.x + region.width); x++) {
      const i = (y * picture.width + x) * 3
      if ([0, 1, 2].some((c) => Math.abs(picture.composite[i + c] - picture.game[i + c]) > ROUNDING)) differing++
    }
  }
  return differing
}

// Where a panel was and no longer is: its old box below its new bottom, a
// few pixels in from the old edges (its shadow stays around it).
const SHADOW = 8
export function leftBehind(before: Box, after: Box): Box {
  const top = after.y + after.height + SHADOW * 3
  return { x: before.x + SHADOW, y: top, width: before.width - 2 * SHADOW, height: before.y + before.height - top }
}

// RGB bytes kept as a picture under `name` in the screenshot folder, written
// beside it first and moved in one step, so a reader never sees half of it.
export function keepRgb(name: string, width: number, height: number, rgb: Buffer): void {
  mkdirSync(SCREENSHOTS, { recursive: true })
  const partial = join(SCREENSHOTS, `.${name}.${process.pid}.png`)
  execFileSync('/usr/bin/convert', ['-size', `${width}x${height}`, '-depth', '8', 'rgb:-', partial], { input: rgb })
  renameSync(partial, join(SCREENSHOTS, name))
}

// The part of a picture around `box`, with a margin, kept under `name`.
export function keepPart(picture: Picture, name: string, box: Box): void {
  const margin = 12
  const area = {
    x: Math.max(0, Math.floor(box.x) - margin),
    y: Math.max(0, Math.floor(box.y) - margin),
    width: 0,
    height: 0,
  }
  area.width = Math.min(picture.width - area.x, Math.ceil(box.width) + 2 * margin)
  area.height = Math.min(picture.height - area.y, Math.ceil(box.height) + 2 * margin)
  keepRgb(name, area.width, area.height, crop(picture, area))
}

// The player panel's names that need more room than they get (two lines of
// a tile or the title) and the draw chances, counts and stars that stick out
// of their row (the row cuts them off), how many names there are, and
// whether the turn's number lies whole inside its row. Run in the page.
export const NAMES_FIT = `
  const panel = document.querySelector('[data-testid="player-tracker"]');
  const names = [...panel.querySelectorAll('.deck-card-tile__name'), panel.querySelector('[data-testid="player-tracker-title"]')];
  // The box and its glyphs' (a text's range spans its font's full height,
  // which may reach past a tight line box).
  const outside = (e) => {
    const text = document.createRange();
    text.selectNodeContents(e);
    const row = e.closest('.deck-card-tile').getBoundingClientRect();
    return [e.getBoundingClientRect(), text.getBoundingClientRect()].some((own) => own.top < row.top - 0.5 || own.bottom > row.bottom + 0.5);
  };
  const tallies = [...panel.querySelectorAll('.deck-card-tile__chance, .deck-card-tile__count, .deck-card-tile__star')];
  const cut = [
    ...names.filter((n) => n.scrollHeight > n.clientHeight + 1 || n.scrollWidth > n.clientWidth + 1),
    ...tallies.filter(outside),
  ].map((n) => n.textContent.trim());
  const number = panel.querySelector('[data-testid="turn-number"]');
  const row = panel.querySelector('[data-testid="turn-row"]');
  const turnShown = !number || (number.scrollWidth <= number.clientWidth + 1 && number.getBoundingClientRect().right <= row.getBoundingClientRect().right);
  return { cut, names: names.length, turnShown };`
