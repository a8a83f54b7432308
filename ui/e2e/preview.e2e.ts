// The desktop card preview page in the real web view: a preview arrives as
// the event "desktop-preview-changed" (sent here by the page itself through
// the core's event bus, as the core will send it), the card and its pool
// load from a loopback stand-in for the card-art service, and the page then
// reports the parts of the window that take the mouse.
import { createServer, type Server } from 'node:http'
import { deflateSync } from 'node:zlib'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { findXWindow, keepScreenshotOf, startProgram, waitFor, type Program } from './program'

const TITLE = 'Tarnwick Overlay'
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

// A card-shaped picture: a frame in the card's colour around a lighter art
// window, so a screenshot shows where each card landed.
function drawCard(width: number, height: number, colour: [number, number, number]): Buffer {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8)
  const rows: Buffer[] = []
  const frame = Math.round(width * 0.06)
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3)
    for (let x = 0; x < width; x++) {
      const inArt = x > frame && x < width - frame && y > frame && y < height * 0.55
      const shade = inArt ? [220, 220, 200] : colour
      row.set(shade, 1 + x * 3)
    }
    rows.push(row)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

const COLOURS: Array<[number, number, number]> = [
  [180, 60, 40],
  [40, 90, 170],
  [60, 140, 70],
  [140, 60, 160],
]

let program: Program
let art: Server
const requests: string[] = []

beforeAll(async () => {
  const pictures = new Map<string, Buffer>()
  art = createServer((request, response) => {
    const url = request.url ?? ''
    requests.push(url)
    const match = /\/v1\/render\/latest\/(zhCN|enUS)\/(256x|512x)\/([A-Za-z0-9_]+)\.png/.exec(url)
    if (!match) {
      response.writeHead(404)
      response.end()
      return
    }
    const key = match[2] + match[3]
    if (!pictures.has(key)) {
      const wide = match[2] === '512x' ? 512 : 256
      pictures.set(key, drawCard(wide, Math.round(wide * 1.45), COLOURS[pictures.size % COLOURS.length]))
    }
    response.writeHead(200, { 'Content-Type': 'image/png' })
    response.end(pictures.get(key))
  })
  await new Promise<void>((done) => art.listen(0, '127.0.0.1', done))
  const address = art.address()
  const port = typeof address === 'object' && address ? address.port : 0
  program = await startProgram({ env: { TARNWICK_CARD_ART_BASE: `http://127.0.0.1:${port}` } })
})

afterAll(async () => {
  await program?.close()
  await new Promise((done) => art?.close(done))
})

function payload(token: number, locale: string) {
  const card = (id: string, name: string, nameEn: string, cost: number) => ({
    card_id: id,
    name,
    name_en: nameEn,
    cost,
    rarity: 'COMMON',
    card_class: 'NEUTRAL',
  })
  return {
    token,
    content: {
      target: {
        card_id: 'EX1_012',
        card_name: '血法师萨尔诺斯',
        card_name_en: 'Bloodmage Thalnos',
        rarity: 'LEGENDARY',
        disenchant_normal: 1,
        disenchant_golden: 0,
        estimated_dust: 400,
        reason: '',
      },
      cost: 2,
      locale,
      pool: {
        card_id: 'EX1_012',
        title: '相关卡牌',
        title_en: 'Related cards',
        pool_type: 'token',
        description: '测试卡池',
        description_en: 'A test pool',
        cards: [card('CS2_029', '火球术', 'Fireball', 4), card('CS2_024', '寒冰箭', 'Frostbolt', 2)],
        context_dependent: false,
      },
      format: 'WILD',
    },
    layout: { width: 270, height: 392, poolWidth: 440, maxHeight: 560 },
  }
}

it('shows a card with its pool in both locales and reports its regions', async () => {
  const session = program.session
  await session.setWindowRect({ x: 0, y: 0 })
  await waitFor(null, () => findXWindow(TITLE)?.mapped === true)
  await session.execute('location.hash = "#desktop-card-preview"; location.reload()')
  await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=preview-root]")'))
  // The page's own listener must be registered before the event is sent.
  await waitFor(session, () => session.execute<boolean>('return window.__tarnwickAutomation.journal.includes("get_desktop_card_preview")'))

  for (const [token, locale] of [
    [1, 'zh-CN'],
    [2, 'en-US'],
  ] as const) {
    await session.execute(`window.__TARNWICK__.emit('desktop-preview-changed', ${JSON.stringify(payload(token, locale))})`)
    await waitFor(session, () =>
      session.execute<boolean>(`
        const card = document.querySelector('.desktop-card-preview__image--loaded');
        const pool = document.querySelectorAll('.related-cards-popover__image--loaded');
        const count = document.querySelector('.related-cards-popover__count');
        return !!card && pool.length === 2 && !!count && count.textContent === ${JSON.stringify(locale === 'zh-CN' ? '共 2 张' : '2 Cards')};`),
    )
    const regions = await session.execute<number>(
      'return document.querySelectorAll("[data-desktop-preview-interactive]").length',
    )
    expect(regions).toBe(3)
    // Past the popover's fade-in.
    await new Promise((done) => setTimeout(done, 300))
    const file = await keepScreenshotOf(session, findXWindow(TITLE)!.id, `desktop-card-preview-${locale}.png`, { x: 135, y: 200 })
    expect(file).toContain(locale)
    const header = await session.execute<string>('return document.querySelector(".related-cards-popover__count").textContent')
    expect(header).toBe(locale === 'zh-CN' ? '共 2 张' : '2 Cards')
  }
  expect(requests.some((url) => url.includes('/enUS/512x/EX1_012.png'))).toBe(true)
  const journal = await session.execute<string[]>('return window.__tarnwickAutomation.journal')
  expect(journal).toContain('update_desktop_preview_regions')
})
