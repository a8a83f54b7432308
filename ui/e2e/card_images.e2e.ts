// Card images in the real web view: the core downloads a render from a
// loopback stand-in for the card-art service, answers the cached file's path,
// and the page loads that path through the asset protocol; a fallback image
// arrives as a data address; a preload streams its images over a channel.
import { createServer, type Server } from 'node:http'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { makeHome, startProgram, type Program } from './program'

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes: Buffer): number {
  let c = 0xffffffff
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const typed = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(typed))
  return Buffer.concat([length, typed, crc])
}

// A real, decodable PNG of one colour.
function drawPng(width: number, height: number): Buffer {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8) // 8-bit RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x5a)])
  const pixels = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

let program: Program
let art: Server
let home: string
const requests: string[] = []
const RENDER = '/v1/render/latest/zhCN/256x/CS2_029.png'

beforeAll(async () => {
  const png = drawPng(256, 372)
  art = createServer((request, response) => {
    requests.push(request.url ?? '')
    if (request.url === RENDER) {
      response.writeHead(200, { 'Content-Type': 'image/png' })
      response.end(png)
    } else {
      response.writeHead(404)
      response.end()
    }
  })
  await new Promise<void>((done) => art.listen(0, '127.0.0.1', done))
  const address = art.address()
  const port = typeof address === 'object' && address ? address.port : 0
  home = makeHome()
  program = await startProgram({ home, env: { TARNWICK_CARD_ART_BASE: `http://127.0.0.1:${port}` } })
})

afterAll(async () => {
  await program?.close()
  await new Promise((done) => art?.close(done))
})

// Asks the core for an image source and loads it into an <img>.
function loadImage(args: Record<string, string>): Promise<{ source: string; width: number } | { error: string }> {
  return program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__TARNWICK__.invoke('get_card_image', arguments[0]).then((source) => {
       const image = document.createElement('img');
       image.onload = () => done({ source, width: image.naturalWidth });
       image.onerror = () => done({ error: 'image did not load: ' + source.slice(0, 60) });
       image.src = source.startsWith('data:') ? source : window.__TARNWICK__.convertFileSrc(source);
       document.body.appendChild(image);
     }, (error) => done({ error: String(error) }));`,
    args,
  )
}

it('loads a cached card image through the asset protocol at its natural size', async () => {
  const cache = join(home, 'Library', 'Application Support', 'com.tarnwick.app', 'card_cache')
  const loaded = await loadImage({ cardId: 'CS2_029' })
  expect(loaded).toMatchObject({ width: 256 })
  const source = (loaded as { source: string }).source
  expect(source.startsWith(join(cache, 'zhCN_256x_CS2_029_'))).toBe(true)
  expect(source).toMatch(/_[0-9a-f]{64}\.png$/)
  expect(requests).toEqual([RENDER])

  // A second page request is a cache hit.
  expect(await loadImage({ cardId: 'CS2_029' })).toEqual(loaded)
  expect(requests).toEqual([RENDER])
})

it('answers a fallback image as a data address the page can show', async () => {
  const loaded = await loadImage({ cardId: 'CS2_029', resolution: '512x' })
  expect(loaded).toMatchObject({ width: 256 })
  expect((loaded as { source: string }).source.startsWith('data:image/png;base64,')).toBe(true)
  expect(await loadImage({ cardId: '../CS2_029' })).toEqual({ error: 'Card image not found for ../CS2_029' })
})

it('streams preloaded images over the channel before answering', async () => {
  const result = await program.session.executeAsync<{ seen: unknown[]; answer: Record<string, string>; seenAtAnswer: number }>(
    `const done = arguments[arguments.length - 1];
     const seen = [];
     const channel = new window.__TARNWICK__.Channel((message) => seen.push(message));
     window.__TARNWICK__.invoke('preload_card_images', { cardIds: ['CS2_029', 'NOPE_1', 'CS2_029'], onImage: channel })
       .then((answer) => done({ seen: seen.slice(), answer, seenAtAnswer: seen.length }),
             (error) => done({ seen, answer: { error: String(error) }, seenAtAnswer: -1 }));`,
  )
  const path = Object.values(result.answer)[0]
  expect(Object.keys(result.answer)).toEqual(['CS2_029'])
  expect(result.seenAtAnswer).toBe(2)
  expect(result.seen).toEqual([
    ['CS2_029', path],
    ['CS2_029', path],
  ])
})
