// The front end's foundation in the real program: the language and its
// button across restarts, the context-menu rule, the card image addresses and
// their revision, and both root views booting.
import { execFileSync } from 'node:child_process'
import { createServer, type Server } from 'node:http'
import { readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { makeHome, startProgram, storedOnDisk, waitFor, type Program } from './program'
import { findXWindow, keepScreenshotOf, popupMenuShown } from './screen'
import type { Session } from './webdriver'

const TITLE = 'Tarnwick Overlay'
const LANG_BUTTON = '[data-testid="lang-toggle"]'
// A point inside the main window's frame (its drawer).
const PANEL_PROBE = { x: 40, y: 200 }

let program: Program | null = null
const homes: string[] = []
const servers: Server[] = []

function home(): string {
  const folder = makeHome()
  homes.push(folder)
  return folder
}

afterEach(async () => {
  await program?.close()
  program = null
  for (const server of servers.splice(0)) await new Promise((done) => server.close(done))
  for (const folder of homes.splice(0)) rmSync(folder, { recursive: true, force: true })
})

// Until the page can ask for it (show_overlay), the test shows the window;
// without a window manager it then sits at the screen's top left corner, so
// page and screen coordinates agree.
async function show(session: Session): Promise<void> {
  await framed(session)
  await session.setWindowRect({ x: 0, y: 0 })
  await waitFor(null, () => findXWindow(TITLE)?.mapped === true)
}

// The main window's frame is drawn once its start sequence has chosen a mode.
async function framed(session: Session): Promise<void> {
  await waitFor(session, () => session.execute<boolean>('return !!document.querySelector("[data-testid=frame]")'))
}

function buttonText(session: Session): Promise<string> {
  return session.execute<string>(`return document.querySelector('${LANG_BUTTON}').textContent.trim()`)
}

function storedLocale(session: Session): Promise<string | null> {
  return session.execute<string | null>('return localStorage.getItem("tarnwick_locale")')
}

// Runs an expression that gives a promise in the page and answers its value.
function settle<T>(session: Session, expression: string): Promise<T> {
  return session.executeAsync<T>(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => ${expression}).then(done, (error) => done('failed: ' + error))`,
  )
}

const hooks = 'window.__tarnwickAutomation'

describe('locale', () => {
  it('starts in Chinese, turns English with one click and stays English after a restart', async () => {
    const folder = home()
    program = await startProgram({ home: folder })
    const session = program.session
    await show(session)
    expect(await buttonText(session)).toBe('EN')
    await keepScreenshotOf(session, findXWindow(TITLE)!.id, 'foundation-zh-CN.png', PANEL_PROBE)
    await session.click(LANG_BUTTON)
    await waitFor(session, async () => (await buttonText(session)) === '中文')
    expect(await storedLocale(session)).toBe('en-US')
    expect(await session.execute(`return document.querySelector('[data-testid=page-title]').textContent`)).toBe('Overview')
    await keepScreenshotOf(session, findXWindow(TITLE)!.id, 'foundation-en-US.png', PANEL_PROBE)
    await waitFor(null, () => storedOnDisk(folder, 'en-US'))
    await program.close()

    program = await startProgram({ home: folder })
    await framed(program.session)
    expect(await buttonText(program.session)).toBe('中文')
  })

  it('reads another stored locale as Chinese, with Chinese image addresses, and one click stores zh-CN', async () => {
    const folder = home()
    program = await startProgram({ home: folder })
    await program.session.execute('localStorage.setItem("tarnwick_locale", "fr-FR")')
    await waitFor(null, () => storedOnDisk(folder, 'fr-FR'))
    await program.close()

    program = await startProgram({ home: folder })
    const session = program.session
    await show(session)
    expect(await storedLocale(session)).toBe('fr-FR')
    expect(await buttonText(session)).toBe('EN')
    expect(await session.execute(`return document.querySelector('[data-testid=page-title]').textContent`)).toBe('概览')
    expect(await session.execute(`return ${hooks}.cardServices.getCardImageUrl('CS2_029')`)).toContain(
      '/v1/render/latest/zhCN/256x/CS2_029.png',
    )
    await session.click(LANG_BUTTON)
    await waitFor(session, async () => (await storedLocale(session)) === 'zh-CN')
    expect(await buttonText(session)).toBe('EN')
  })
})

describe('context menu', () => {
  it('opens the system menu in a text field and no menu anywhere else', async () => {
    program = await startProgram()
    const session = program.session
    await show(session)
    // A field to edit, as views have, and a record of what each right click
    // did in the page (this listener runs after the boot's own).
    const rects = await session.execute<Record<string, { x: number; y: number }>>(`
      const field = document.createElement('input');
      field.id = 'e2e-field';
      Object.assign(field.style, { position: 'fixed', left: '700px', top: '60px', width: '160px', height: '28px' });
      document.body.appendChild(field);
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      const centre = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; };
      return { panel: centre(document.querySelector('[data-testid=page-title]')), field: centre(field) };`)
    const rightClick = (at: { x: number; y: number }) =>
      execFileSync('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '3'])

    rightClick(rects.panel)
    await waitFor(session, () => session.execute<boolean>('return window.__menus.length === 1'))
    expect(await session.execute('return window.__menus[0]')).toBe(true)
    expect(popupMenuShown()).toBe(false)

    rightClick(rects.field)
    await waitFor(null, () => popupMenuShown())
    expect(await session.execute('return window.__menus[1]')).toBe(false)
    execFileSync('xdotool', ['key', 'Escape'])
    await waitFor(null, () => !popupMenuShown())
  })
})

describe('card images and pools', () => {
  it('asks the render service for the bundled revision, then for a new one, and asks a cached pool again', async () => {
    program = await startProgram()
    const session = program.session
    const url = () => session.execute<string>(`return ${hooks}.cardServices.getCardImageUrl('CS2_029')`)
    const poolRequests = () =>
      session.execute<number>(`return ${hooks}.journal.filter((name) => name === 'get_card_pool').length`)
    expect(await url()).toBe('http://127.0.0.1:9/v1/render/latest/zhCN/256x/CS2_029.png?data_version=bundled')
    await settle(session, `${hooks}.cardServices.getCardPool('TSC_026')`)
    await settle(session, `${hooks}.cardServices.getCardPool('TSC_026')`)
    expect(await poolRequests()).toBe(1)

    // The core broadcasts the event to every window, this page among them.
    await settle(session, `window.__TARNWICK__.emit('card-data-updated', { revision: 'e2e-r2', build: 2, base_url: '', images: {} })`)
    await waitFor(session, () => session.execute<boolean>(`return ${hooks}.cardServices.cardDataRevision.value === 'e2e-r2'`))
    expect(await url()).toBe('http://127.0.0.1:9/v1/render/latest/zhCN/256x/CS2_029.png?data_version=e2e-r2')
    await settle(session, `${hooks}.cardServices.getCardPool('TSC_026')`)
    expect(await poolRequests()).toBe(2)
  })

  it('shows the image from the core cache once get_card_image has it', async () => {
    // A render service on loopback with one picture in it.
    const folder = home()
    const picture = join(folder, 'card.png')
    execFileSync('/usr/bin/convert', ['-size', '64x88', 'xc:#d97706', picture])
    const body = readFileSync(picture)
    const server = createServer((request, response) => {
      const found = request.url?.startsWith('/v1/render/latest/zhCN/256x/CS2_029.png')
      response.writeHead(found ? 200 : 404, { 'Content-Type': found ? 'image/png' : 'text/plain' })
      response.end(found ? body : 'not found')
    })
    servers.push(server)
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
    const port = (server.address() as { port: number }).port

    program = await startProgram({ env: { TARNWICK_CARD_ART_BASE: `http://127.0.0.1:${port}` } })
    const session = program.session
    const probe = await settle<string>(session, `window.__TARNWICK__.invoke('get_card_image', { cardId: 'CS2_029' }).then(() => 'ok')`)
    expect(probe).toBe('ok')

    const url = () => session.execute<string>(`return ${hooks}.cardServices.getCardImageUrl('CS2_029')`)
    expect(await url()).toBe(`http://127.0.0.1:${port}/v1/render/latest/zhCN/256x/CS2_029.png?data_version=bundled`)
    await waitFor(session, async () => (await url()).startsWith('asset://'))
    const loaded = await settle<number>(
      session,
      `new Promise((resolve) => { const img = new Image(); img.onload = () => resolve(img.naturalWidth); img.onerror = () => resolve(-1); img.src = ${hooks}.cardServices.getCardImageUrl('CS2_029'); })`,
    )
    expect(loaded).toBe(64)
  })
})

describe('roots', () => {
  it('boots the main root, and the preview root asks for its preview and never for the game reader or the tracker', async () => {
    program = await startProgram()
    const session = program.session
    await waitFor(session, () => session.execute<boolean>(`return ${hooks}.journal.includes('show_overlay')`))
    expect(await session.execute('return !!document.querySelector("[data-testid=main-root]")')).toBe(true)

    await session.execute('location.hash = "#desktop-card-preview"; location.reload()')
    await waitFor(session, () =>
      session.execute<boolean>(
        `return !!document.querySelector('[data-testid=preview-root]') && ${hooks}.journal.includes('get_desktop_card_preview')`,
      ),
    )
    const journal = await session.execute<string[]>(`return ${hooks}.journal`)
    expect(journal).toContain('get_card_data_status')
    expect(journal).not.toContain('authorize_game_reader')
    expect(journal).not.toContain('start_tracker')
    expect(await session.execute('return !!document.querySelector("[data-testid=main-root]")')).toBe(false)
  })
})
