// Recorded snapshots for the HUD's tests: the golden middle of a real game
// that the core's own tests hold.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import type { HudSnapshot } from './snapshot'

function recorded(path: string): HudSnapshot {
  return JSON.parse(readFileSync(resolve(__dirname, path), 'utf8')) as HudSnapshot
}

export const MIDGAME = recorded('../../tests/tracker/golden/snapshot_midgame.json')
