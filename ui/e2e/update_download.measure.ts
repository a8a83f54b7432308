// What an update's download costs while it waits (started by
// bench/ui/update_download_bench.sh, not by the test command). The real
// program runs on a desktop (Xvfb, a window manager and a compositing
// manager) and finds an update on a loopback storage server, which sends 41 %
// of the image and then holds the rest back, as a stalled download does. The
// CPU that all the program's processes use is read from /proc over a while,
// as a share of one core: on the dashboard's overview and on the gem, with
// the update found and not downloading, then with the download showing its
// progress. Budget: while downloading, at most twice the same page
// without the download, and under one core.
import { readFileSync } from 'node:fs'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { beforeAll, expect, it } from 'vitest'
import { cpuShare, type Share } from './cpuShare'
import { heldUpdate } from './heldUpdate'
import { loadNote, startLoad, stopLoad } from './load'
import { present, startProgram, waitFor, type Program } from './program'
import { desktopOfFile, onScreen } from './screen'

const WINDOW_MS = Number(process.env.TARNWICK_IDLE_WINDOW_MS ?? 20_000)
const SETTLE_MS = 3_000
const HELD_AT = 0.41
const ONE_CORE = 100

let program: Program | null = null
let server: Server
let base = ''
const update = heldUpdate('Steadier tracker', HELD_AT)

// The release manifest, and an image that stops at 41 % and never ends.
function serve(request: IncomingMessage, response: ServerResponse): void {
  if (!update.serve(request.url ?? '', response, base)) response.writeHead(404).end()
}

const desk = desktopOfFile('download', async () => {
  stopLoad()
  await program?.close()
  update.release()
  await new Promise<void>((done) => server.close(() => done()))
})

beforeAll(async () => {
  server = createServer(serve)
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})

it('keeps a held download within twice the page without it, and under one core', async () => {
  program = await startProgram({
    env: {
      DISPLAY: desk.display,
      TARNWICK_STORAGE_BASE: base,
      TARNWICK_UPDATE_PUBLIC_KEY: Buffer.alloc(32, 3).toString('base64'),
    },
  })
  const { session, driver } = program
  const pid = driver.pid!
  await waitFor(session, () => present(session, '[data-testid="frame"]'), 60_000)
  await onScreen(session)
  // The silent check at start finds the update.
  await waitFor(session, () => present(session, '[data-testid="update-available"]'), 60_000)
  await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))
  startLoad()

  const figures: Array<[string, Share]> = []
  const measure = async (page: string) => {
    const share = await cpuShare(pid, WINDOW_MS, SETTLE_MS)
    figures.push([page, share])
    return share.share
  }
  const frameWithout = await measure('overview, update found')
  await session.click('[data-testid="collapse"]')
  await waitFor(session, () => present(session, '[data-testid="gem"]'))
  const gemWithout = await measure('gem, update found')
  await session.click('[data-testid="gem"]')
  await waitFor(session, () => present(session, '[data-testid="update-available"]'))
  await session.click('[data-testid="update-available"]')
  await waitFor(session, () =>
    session.execute<boolean>('const p = document.querySelector("[data-testid=update-downloading]"); return !!p && p.textContent.includes("41%")'),
  60_000)
  const frameWith = await measure('overview, download held at 41 %')
  await session.click('[data-testid="collapse"]')
  await waitFor(session, () => present(session, '[data-testid="gem"]'))
  const gemWith = await measure('gem, download held at 41 %')
  stopLoad()

  const loadAverage = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  const lines = figures.map(([page, { share, split }]) => `${page}: ${share.toFixed(1)} % of one core\n[download]     ${split}`)
  const budget = (page: string, share: number, without: number) =>
    `${page}: ${share.toFixed(1)} % against ${without.toFixed(1)} % without (budget ${Math.min(2 * without, ONE_CORE).toFixed(1)} %)` +
    (share <= 2 * without && share < ONE_CORE ? '' : ' OVER')
  console.log(
    `[download] ${loadNote()}, load average ${loadAverage}, ${WINDOW_MS / 1000} s per page\n[download] ${lines.join('\n[download] ')}\n` +
      `[download] ${budget('overview', frameWith, frameWithout)}\n[download] ${budget('gem', gemWith, gemWithout)}`,
  )
  expect(frameWith).toBeLessThanOrEqual(2 * frameWithout)
  expect(frameWith).toBeLessThan(ONE_CORE)
  expect(gemWith).toBeLessThanOrEqual(2 * gemWithout)
  expect(gemWith).toBeLessThan(ONE_CORE)
}, 900_000)
