// The disenchant assistant, the update widget and the feedback form in the
// real program on a desktop of this file's own: the collection read through
// the real scanner helper from a stand-in game, the update found and
// downloaded from a loopback storage server, the feedback sent to a loopback
// API server, and a copied card name read back by another X client. The
// screenshots, in both languages, are the ones to look at.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { join, resolve } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { heldUpdate } from './heldUpdate'
import { BINARY, startProgram, waitFor, type Program } from './program'
import { clipboardHolds, desktopOfFile, keepScreenRegion, onScreen, pixels, screenPicture, screenRect, shownOnScreen, stackedAbove, waitForWindow, xProperty } from './screen'
import type { Session } from './webdriver'
import { EIGHT_DRAGS, dragWindowRepeatedly, tapWindow } from './windowDrag'

const HELPER = resolve(BINARY, '../../../scanner/tarnwick-scanner-mac')
const STAND_IN_WINDOW = resolve(BINARY, '../../../tests/tarnwick_stand_in_window')
// The share of the update's image sent before the download waits.
const IMAGE_SENT = 0.42

// A mage's collection with copies to spare: commons and rares beyond two,
// legendaries beyond one, one golden epic.
const COLLECTION = [
  ['AT_001', 4, 0],
  ['AT_006', 3, 0],
  ['DAL_577', 3, 0],
  ['TTN_700', 4, 0],
  ['LOOT_101', 3, 0],
  ['ICC_069', 3, 0],
  ['BOT_101', 3, 0],
  ['TOY_377', 3, 0],
  ['EX1_279', 3, 0],
  ['EX1_279', 1, 1],
  ['EX1_559', 2, 0],
  ['UNG_028', 2, 0],
].map(([cardId, count, premium]) => ({ cardId, count, premium, trial: 0 }))

let program: Program | null = null
let game: ChildProcess | null = null
let server: Server
let base = ''
const feedbackBodies: Array<Record<string, unknown>> = []
const update = heldUpdate('记牌器更稳定\nSteadier tracker', IMAGE_SENT)

function serve(request: IncomingMessage, response: ServerResponse): void {
  const url = request.url ?? ''
  // The widget stays in its downloading state while the test looks at it.
  if (update.serve(url, response, base)) return
  if (url === '/api/v1/feedback') {
    response.setHeader('Access-Control-Allow-Origin', '*')
    response.setHeader('Access-Control-Allow-Headers', 'Content-Type')
    response.setHeader('Access-Control-Allow-Methods', 'POST')
    if (request.method === 'OPTIONS') {
      response.writeHead(204).end()
      return
    }
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => {
      const body = JSON.parse(Buffer.concat(chunks).toString('utf8')) as Record<string, unknown>
      feedbackBodies.push(body)
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ success: true, id: body.id }))
    })
    return
  }
  response.writeHead(404).end()
}

const desk = desktopOfFile('views', async () => {
  await program?.close()
  update.release()
  await new Promise<void>((done) => server.close(() => done()))
  game?.kill('SIGKILL')
})

beforeAll(async () => {
  server = createServer(serve)
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  writeFileSync(
    join(desk.work, 'game-memory.json'),
    JSON.stringify({
      reader: { attached: true },
      memory: {
        battleTag: 'Player#1234',
        collection: { cards: COLLECTION },
        decks: [{ id: 1001, name: 'Mage', hero: 'HERO_08', type: 1, formatType: 2, cards: [{ cardId: 'AT_001', count: 2 }] }],
      },
    }),
  )
  execFileSync('/usr/bin/convert', ['-size', '96x64', 'gradient:#f59e0b-#7c3aed', join(desk.work, 'screenshot.png')])
  // The stand-in game: a process named like the game, with a window of its
  // own at the screen's left edge.
  const link = join(desk.work, 'Hearthstone')
  symlinkSync(STAND_IN_WINDOW, link)
  game = spawn(link, ['--title', 'Hearthstone', '--geometry', '1024x768+0+0'], {
    stdio: 'ignore',
    env: { ...process.env, DISPLAY: desk.display },
  })
  // The game shows its collection: the assistant starts only there. The log
  // counts once it is newer than the game's start.
  mkdirSync(join(desk.work, 'logs'))
  const scene = join(desk.work, 'logs', 'LoadingScreen.log')
  writeFileSync(scene, 'LoadingScreen.OnSceneLoaded() - prevMode=HUB currMode=COLLECTIONMANAGER\n')
  const later = new Date(Date.now() + 5000)
  utimesSync(scene, later, later)
})

const has = (session: Session, selector: string) =>
  session.execute<boolean>(`return !!document.querySelector(${JSON.stringify(selector)})`)

const textOf = (session: Session, selector: string) =>
  session.execute<string>(`const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.textContent : ''`)

// Two animation frames, then the screen around the window.
async function keep(session: Session, id: string, name: string): Promise<void> {
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  // The compositor draws the page's last frame a moment after the page does.
  await new Promise((done) => setTimeout(done, 300))
  keepScreenRegion(name, screenRect(id), 0)
}

// What the update widget covers: the drawer's buttons and the assistant's
// list and action bar each answer their text when the widget's box meets
// theirs. Empty when the frame kept them clear of it.
const COVERED_BY_WIDGET = `
  const widget = document.querySelector('[data-testid=update-widget]').getBoundingClientRect();
  const meets = (r) => r.width > 0 && r.left < widget.right && r.right > widget.left && r.top < widget.bottom && r.bottom > widget.top;
  return [...document.querySelectorAll('.drawer-actions .action, [data-testid=main-panel] .list, [data-testid=main-panel] .action-bar')]
    .filter((e) => meets(e.getBoundingClientRect()))
    .map((e) => e.className + ': ' + e.textContent.trim().slice(0, 40));`

// The page's animations that repeat without end, by name and element.
const LOOPING_ANIMATIONS = `
  return document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity)
    .map((a) => (a.animationName || 'animation') + ' on ' + (a.effect.target ? a.effect.target.getAttribute('class') : '?'));`

function runningProgress(english: boolean): Record<string, unknown> {
  return {
    is_active: true,
    current_step: 2,
    total_steps: 5,
    current_card_name: '炎爆术',
    current_card_name_en: 'Pyroblast',
    gained_dust: 420,
    is_paused: false,
    log_message: english
      ? 'Card 2/5: Copied "Pyroblast" to clipboard! Paste into search with Cmd+V to disenchant 1 copy (est. +400 Dust)'
      : '第 2/5 张：已复制卡名【炎爆术】到剪贴板！请在搜索框按 Cmd+V 粘贴并分解 1 张 (预估 +400 尘)',
    mode: 'assist',
    is_waiting_user_confirm: true,
  }
}

describe('assistant, update and feedback views in the real program', () => {
  it('shows the collection read by the helper, the wizard, the update download and the feedback form in both languages', async () => {
    program = await startProgram({
      env: {
        DISPLAY: desk.display,
        TARNWICK_SCANNER_HELPER: HELPER,
        TARNWICK_GAME_MEMORY: join(desk.work, 'game-memory.json'),
        TARNWICK_STORAGE_BASE: base,
        TARNWICK_API_BASE: base,
        TARNWICK_UPDATE_PUBLIC_KEY: Buffer.alloc(32, 3).toString('base64'),
        TARNWICK_HS_LOG_DIR: join(desk.work, 'logs'),
      },
    })
    const session = program.session
    await waitFor(session, () => has(session, '[data-testid="main-panel"]'))
    const id = await onScreen(session)

    // The collection came through the helper and the safe plan lists its surplus.
    await waitFor(session, () => session.execute<boolean>('return document.querySelectorAll("[data-testid=target-row]").length >= 5'), 60000)
    expect(await session.execute<string[]>('return window.__tarnwickAutomation.journal')).toContain('load_collection')
    // The silent check at start found the update: the widget, no dialog.
    await waitFor(session, () => has(session, '[data-testid="update-available"]'))
    expect(await textOf(session, '[data-testid="update-available"]')).toBe('发现新版本 0.2.80 (点击更新)')
    expect(await has(session, '[data-testid="update-confirm"]')).toBe(false)
    await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))
    // The found update in both languages: the widget, and the dialog the
    // drawer's check opens (its check is not silent).
    for (const language of ['zh-CN', 'en-US']) {
      const english = language === 'en-US'
      if (english) {
        await session.click('[data-testid="lang-toggle"]')
        await waitFor(session, async () => (await textOf(session, '[data-testid="update-available"]')) === 'Update available 0.2.80 (Click to download)')
      }
      await keep(session, id, `views-assistant-update-available-${language}.png`)
      expect(await session.execute<string[]>(COVERED_BY_WIDGET)).toEqual([])
      await session.click('[data-testid="check-update"]')
      await waitFor(session, () => has(session, '[data-testid="update-confirm"]'))
      expect(await textOf(session, '[data-testid="update-notes"]')).toBe('记牌器更稳定\nSteadier tracker')
      await keep(session, id, `views-update-dialog-${language}.png`)
      await session.click('[data-testid="update-cancel"]')
      await waitFor(session, async () => !(await has(session, '[data-testid="update-confirm"]')))
    }
    await session.click('[data-testid="lang-toggle"]')
    await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=page-title]").textContent === "智能分解"'))

    await session.click('[data-testid="update-available"]')
    await waitFor(session, () => session.execute<boolean>(
      'const p = document.querySelector("[data-testid=update-downloading]"); return !!p && /正在下载更新 0\\.2\\.80: [1-9]/.test(p.textContent)',
    ))

    // Nothing on the page loops while the download waits, the widget's
    // busy mark included: every frame redraws the whole window.
    expect(await session.execute<string[]>(LOOPING_ANIMATIONS)).toEqual([])
    expect(await has(session, '[data-testid="update-downloading"] .busy-mark')).toBe(true)

    for (const language of ['zh-CN', 'en-US']) {
      const english = language === 'en-US'
      await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))
      await keep(session, id, `views-assistant-downloading-${language}.png`)
      expect(await session.execute<string[]>(COVERED_BY_WIDGET)).toEqual([])

      // A rest on a row previews its card: in the page while the core has no
      // preview window of its own, else in that window.
      // The pointer rests on the row (the core's preview window stays only
      // while the real pointer is on the row or on the preview).
      const row = await session.execute<{ x: number; y: number }>(
        `const r = document.querySelectorAll('[data-testid=target-row]')[1].getBoundingClientRect(); return { x: r.x, y: r.y };`,
      )
      const where = screenRect(id)
      execFileSync('xdotool', ['mousemove', String(where.x + Math.round(row.x) + 120), String(where.y + Math.round(row.y) + 10)])
      await session.execute(
        `const row = document.querySelectorAll('[data-testid=target-row]')[1];
         const r = row.getBoundingClientRect();
         row.dispatchEvent(new MouseEvent('mouseenter', { clientX: r.x + 120, clientY: r.y + 10 }));`,
      )
      await waitFor(session, () =>
        session.execute<boolean>(
          'return !!document.querySelector("[data-testid=in-page-preview]") || window.__tarnwickAutomation.journal.includes("show_desktop_card_preview")',
        ),
      )
      if (await has(session, '[data-testid="in-page-preview"]')) {
        await keep(session, id, `views-assistant-preview-${language}.png`)
      } else {
        // The core's own preview window sits beside the main window.
        const previewWindow = await waitForWindow('Card preview')
        const main = screenRect(id)
        const preview = screenRect(previewWindow)
        const left = Math.min(main.x, preview.x)
        const top = Math.min(main.y, preview.y)
        const right = Math.max(main.x + main.width, preview.x + preview.width)
        const bottom = Math.max(main.y + main.height, preview.y + preview.height)
        // The preview page draws its card a moment after its window maps.
        await new Promise((done) => setTimeout(done, 1500))
        keepScreenRegion(`views-assistant-desktop-preview-${language}.png`, { x: left, y: top, width: right - left, height: bottom - top }, 0)
        // Over the disenchant list, inside the main window, the preview is
        // stacked above "main": a utility window kept above, transient for
        // "main", as any window manager stacks on top.
        const inside =
          preview.x >= main.x && preview.y >= main.y &&
          preview.x + preview.width <= main.x + main.width && preview.y + preview.height <= main.y + main.height
        expect(inside).toBe(true)
        expect(stackedAbove(previewWindow, id)).toBe(true)
        // And the screen shows it there: nearly all of the preview's own
        // opaque pixels are on the screen as the preview has them (its page
        // may still finish a fade while the two pictures are taken).
        const shown = shownOnScreen(previewWindow, desk.work)
        console.log(`[e2e] preview pixels on screen: ${(100 * shown).toFixed(1)} %`)
        expect(shown).toBeGreaterThan(0.9)
        expect(xProperty(previewWindow, '_NET_WM_WINDOW_TYPE')).toContain('_NET_WM_WINDOW_TYPE_UTILITY')
        expect(xProperty(previewWindow, '_NET_WM_STATE')).toContain('_NET_WM_STATE_ABOVE')
        expect(Number(/window id # (0x[0-9a-f]+)/.exec(xProperty(previewWindow, 'WM_TRANSIENT_FOR'))?.[1])).toBe(Number(id))
      }
      execFileSync('xdotool', ['mousemove', '1900', '1060'])
      await session.execute(
        `document.querySelectorAll('[data-testid=target-row]')[1].dispatchEvent(new MouseEvent('mouseleave', { relatedTarget: document.body }))`,
      )

      // Copy a name: the page's clipboard is the system's.
      const firstName = await textOf(session, '[data-testid="target-row"] .name')
      await session.click('[data-testid="target-row"] [data-testid="copy-name"]')
      await waitFor(session, () => has(session, '[data-testid="toast"]'))
      await waitFor(null, () => clipboardHolds(firstName.replace('★', '')))
      await keep(session, id, `views-assistant-copied-${language}.png`)

      // Two rows to the wizard: its confirm screen, then a run in progress.
      await session.click('[data-testid="target-row"]:nth-child(1)')
      await session.click('[data-testid="target-row"]:nth-child(2)')
      const [firstTarget] = await session.execute<string[]>(
        'return [...document.querySelectorAll("[data-testid=target-row].selected .name")].map((e) => e.textContent.replace("★", "").trim())',
      )
      await session.click('[data-testid="start-assist"]')
      await waitFor(session, () => has(session, '[data-testid="wizard-confirm"]'))
      await keep(session, id, `views-wizard-confirm-${language}.png`)
      if (!english) {
        // The wizard's header and its backdrop move the window as a title
        // bar does: a tap leaves it in place, and each press, move and
        // release moves it by as much as the pointer, drag after drag.
        const box = (selector: string) =>
          session.execute<{ x: number; y: number; width: number; height: number }>(
            `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
          )
        const title = await box('[data-testid="execution-modal"] .modal-head h2')
        const dialog = await box('[data-testid="execution-modal"] .modal-dialog')
        const header = { x: Math.round(title.x + title.width / 2), y: Math.round(title.y + title.height / 2) }
        const backdrop = { x: Math.round(dialog.x) - 24, y: Math.round(dialog.y + dialog.height / 2) }
        expect(await tapWindow(id, header)).toEqual({ x: 0, y: 0 })
        expect(await dragWindowRepeatedly(id, header)).toEqual(EIGHT_DRAGS)
        expect(await dragWindowRepeatedly(id, backdrop, EIGHT_DRAGS.slice(0, 4))).toEqual(EIGHT_DRAGS.slice(0, 4))
        expect(await tapWindow(id, backdrop)).toEqual({ x: 0, y: 0 })
      }
      await session.click('[data-testid="wizard-start"]')
      // The core's assistant answers with its first card, or the start fails
      // and the dialog closes.
      const progressText = () => textOf(session, '[data-testid="wizard-progress"]')
      await waitFor(session, async () => !(await has(session, '[data-testid="execution-modal"]')) || /[1-9] \//.test(await progressText()))
      if (await has(session, '[data-testid="execution-modal"]')) {
        await waitFor(null, () => clipboardHolds(firstTarget))
        await keep(session, id, `views-wizard-running-${language}.png`)
        // Space confirms the card and the assistant moves to the next one.
        await session.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }))`)
        await waitFor(session, async () => /2 \//.test(await progressText()) || (await has(session, '[data-testid="wizard-finished"]')))
        await session.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`)
      } else {
        // Without the core's assistant, its progress event stands for a run
        // half-way through: the core's events reach every window.
        console.log('[e2e] start_disenchant is not available: the running wizard is shown from a progress event')
        await waitFor(session, () => session.execute<boolean>('return !document.querySelector("[data-testid=toast]")'))
        await session.click('[data-testid="start-assist"]')
        await waitFor(session, () => has(session, '[data-testid="wizard-confirm"]'))
        await session.executeAsync(
          `const done = arguments[1]; window.__TARNWICK__.emit('automation-progress', arguments[0]).then(() => done(), () => done())`,
          runningProgress(english),
        )
        await waitFor(session, () => has(session, '[data-testid="wizard-running"]'))
        expect(await progressText()).toBe(english ? 'Step: 2 / 5 Cards' : '进度: 2 / 5 种')
        await waitFor(null, () => clipboardHolds(english ? 'Pyroblast' : '炎爆术'))
        await keep(session, id, `views-wizard-running-${language}.png`)
        await session.click('[data-testid="wizard-cancel"]')
      }
      await waitFor(session, async () => !(await has(session, '[data-testid="execution-modal"]')))

      // Feedback to the loopback API, and its receipt. The form's backdrop
      // darkens the update widget as it does the rest of the page.
      const widgetLight = async () => {
        const widget = await session.execute<{ x: number; y: number; width: number; height: number }>(
          `const r = document.querySelector('[data-testid=update-widget]').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        )
        const file = join(desk.work, 'widget.png')
        await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
        await new Promise((done) => setTimeout(done, 300))
        const where = screenRect(id)
        const bytes = pixels(screenPicture(file), { x: where.x + widget.x, y: where.y + widget.y, width: widget.width, height: widget.height })
        return bytes.reduce((sum, value) => sum + value, 0) / bytes.length
      }
      const brightWidget = await widgetLight()
      await session.click('button[aria-label="' + (english ? 'Send feedback' : '反馈与建议') + '"]')
      await waitFor(session, () => has(session, '[data-testid="feedback-form"]'))
      expect(await widgetLight()).toBeLessThan(brightWidget * 0.5)
      await session.execute(
        `const area = document.querySelector('[data-testid=feedback-description]');
         area.value = arguments[0]; area.dispatchEvent(new Event('input', { bubbles: true }));
         const contact = document.querySelector('[data-testid=feedback-contact]');
         contact.value = 'player@example.com'; contact.dispatchEvent(new Event('input', { bubbles: true }));`,
        english ? 'The deck tracker did not appear after I picked a deck.' : '选择卡组后进入对局，记牌器没有自动出现。',
      )
      if (!english) {
        // An image through the form's file input. The driver picks the file:
        // a page under automation gets no file chooser window.
        await session.sendKeys('[data-testid="feedback-file"]', join(desk.work, 'screenshot.png'))
        await waitFor(session, () => session.execute<boolean>('return document.querySelectorAll(".thumb").length === 1'))
      }
      await keep(session, id, `views-feedback-form-${language}.png`)
      const sent = feedbackBodies.length
      await session.click('[data-testid="feedback-submit"]')
      await waitFor(session, () => has(session, '[data-testid="feedback-receipt-id"]'))
      expect(feedbackBodies).toHaveLength(sent + 1)
      expect(feedbackBodies[sent]).toMatchObject({ category: 'bug', contact: 'player@example.com', source: 'desktop' })
      expect((feedbackBodies[sent].images as Array<{ mime_type: string }>).map((image) => image.mime_type)).toEqual(english ? [] : ['image/png'])
      expect(await textOf(session, '[data-testid="feedback-receipt-id"]')).toBe(feedbackBodies[sent].id)
      await keep(session, id, `views-feedback-receipt-${language}.png`)
      await session.click('[data-testid="feedback-close"]')
      await waitFor(session, async () => !(await has(session, '[data-testid="feedback-modal"]')))

      if (!english) {
        await session.click('[data-testid="lang-toggle"]')
        await waitFor(session, () => session.execute<boolean>('return document.querySelector("[data-testid=page-title]").textContent === "Disenchant"'))
      }
    }
  })
})
