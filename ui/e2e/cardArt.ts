// A loopback stand-in for the card-art render service: every card image it
// is asked for is a simple card-shaped PNG drawn here, in one of a few muted
// colours, with a lighter band where a tile's art strip shows, so that a
// screenshot shows where each picture landed.
import { createServer, type Server } from 'node:http'
import { deflateSync } from 'node:zlib'

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function pngChunk(type: string, data: Buffer): Buffer {
  const typed = Buffer.concat([Buffer.from(type, 'latin1'), data])
  let c = 0xffffffff
  for (const byte of typed) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE((c ^ 0xffffffff) >>> 0)
  return Buffer.concat([length, typed, crc])
}

const COLOURS = [
  [120, 70, 50],
  [50, 80, 120],
  [60, 110, 70],
  [100, 60, 120],
]

export function drawCard(width: number, height: number, seed: number): Buffer {
  const base = COLOURS[seed % COLOURS.length]
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8)
  const frame = Math.round(width * 0.06)
  const rows: Buffer[] = []
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3)
    const band = y > height * 0.2 && y < height * 0.5
    for (let x = 0; x < width; x++) {
      const light = band && x > frame && x < width - frame ? 60 : 0
      row.set(base.map((v) => Math.min(255, v + light)), 1 + x * 3)
    }
    rows.push(row)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ])
}

export interface ArtServer {
  base: string
  // The paths asked for, in order.
  requests: string[]
  close(): Promise<void>
}

// Serves /v1/render/latest/{zhCN|enUS}/{256x|512x}/{id}.png on 127.0.0.1.
// With `distinct`, only that many pictures of each size are drawn and shared
// among the cards, so a measurement's stand-in draws nothing while it runs.
export async function startArtServer(options: { distinct?: number } = {}): Promise<ArtServer> {
  const pictures = new Map<string, Buffer>()
  const requests: string[] = []
  const server: Server = createServer((request, response) => {
    requests.push(request.url ?? '')
    const match = /\/v1\/render\/latest\/(zhCN|enUS)\/(256x|512x)\/([A-Za-z0-9_]+)\.png/.exec(request.url ?? '')
    if (!match) {
      response.writeHead(404)
      response.end()
      return
    }
    const shared = options.distinct ? [...match[3]].reduce((sum, c) => sum + c.charCodeAt(0), 0) % options.distinct : -1
    const key = match[2] + (shared >= 0 ? `#${shared}` : match[3])
    if (!pictures.has(key)) {
      const wide = match[2] === '512x' ? 512 : 256
      pictures.set(key, drawCard(wide, Math.round(wide * 1.45), pictures.size))
    }
    response.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' })
    response.end(pictures.get(key))
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const address = server.address()
  return {
    base: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`,
    requests,
    close: () => new Promise<void>((done) => server.close(() => done())),
  }
}
