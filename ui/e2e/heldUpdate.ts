// An update on a loopback stand-in of the object storage: the release
// manifest, and an image whose download stops part of the way and waits, as
// a stalled download does, so the page stays in its downloading state.
import type { ServerResponse } from 'node:http'

const MANIFEST_PATH = '/tarnwick/latest.json'
const IMAGE_PATH = '/Tarnwick_0.2.80_linux.tar.gz'
const IMAGE_BYTES = 10_000_000
const CHUNK = 100_000
const CHUNK_INTERVAL_MS = 20
const LAST_BYTE_PAUSE_MS = 300

// The manifest of version 0.2.80 for the storage at `base`.
function releaseManifest(base: string, notes: string): string {
  const entry = { url: base + IMAGE_PATH, signature: Buffer.alloc(64, 7).toString('base64') }
  return JSON.stringify({
    version: '0.2.80',
    notes,
    pub_date: '2026-12-01T08:00:00Z',
    platforms: { 'linux-x86_64': entry, 'linux-aarch64': entry },
  })
}

// Sends the share `heldAt` of the image and then holds the rest back until
// the response is destroyed. The core reports progress at most every
// 128 KiB or 100 ms, so the last byte comes alone after a pause: the page
// then shows that share exactly.
function holdImage(response: ServerResponse, heldAt: number): void {
  response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': String(IMAGE_BYTES) })
  const held = Math.round(IMAGE_BYTES * heldAt)
  let sent = 0
  const timer = setInterval(() => {
    if (response.destroyed) return clearInterval(timer)
    if (sent === held - 1) {
      clearInterval(timer)
      setTimeout(() => response.destroyed || response.write(Buffer.alloc(1, 1)), LAST_BYTE_PAUSE_MS)
      return
    }
    const chunk = Math.min(CHUNK, held - 1 - sent)
    response.write(Buffer.alloc(chunk, 1))
    sent += chunk
  }, CHUNK_INTERVAL_MS)
}

// The update's two addresses on a storage server: `serve` answers the
// manifest (with `notes`) and the image held at `heldAt`, and says whether
// the address was one of them; `release` ends every download it holds.
export interface HeldUpdate {
  serve(url: string, response: ServerResponse, base: string): boolean
  release(): void
}

export function heldUpdate(notes: string, heldAt: number): HeldUpdate {
  const held: ServerResponse[] = []
  return {
    serve(url, response, base) {
      if (url === MANIFEST_PATH) {
        response.writeHead(200, { 'Content-Type': 'application/json' }).end(releaseManifest(base, notes))
        return true
      }
      if (url !== IMAGE_PATH) return false
      held.push(response)
      holdImage(response, heldAt)
      return true
    },
    release() {
      for (const response of held) response.destroy()
    },
  }
}
