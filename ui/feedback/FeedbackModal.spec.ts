import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness } from '../bridge/harness'
import { setLocale } from '../boot/i18n'
import FeedbackModal from './FeedbackModal.vue'
import { MAX_IMAGE_BYTES, checkPick, newFeedbackId, platformOf } from './feedbackRequest'

// A loopback stand-in for the maker's API server: it records every body and
// answers with what the test sets.
type Reply = (body: Record<string, unknown>) => { status: number; json: unknown } | 'not-json'
let server: Server
let base = ''
let received: Array<Record<string, unknown>> = []
let reply: Reply = (body) => ({ status: 200, json: { success: true, id: body.id } })

async function readBody(request: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = []
  for await (const chunk of request) chunks.push(chunk as Buffer)
  return Buffer.concat(chunks).toString('utf8')
}

beforeAll(async () => {
  server = createServer((request: IncomingMessage, response: ServerResponse) => {
    response.setHeader('Access-Control-Allow-Origin', '*')
    response.setHeader('Access-Control-Allow-Headers', 'Content-Type')
    if (request.method === 'OPTIONS') {
      response.writeHead(204).end()
      return
    }
    void readBody(request).then((text) => {
      const body = request.url === '/api/v1/feedback' && request.headers['content-type'] === 'application/json' ? JSON.parse(text) : {}
      received.push(body)
      const answer = reply(body)
      if (answer === 'not-json') response.writeHead(200, { 'Content-Type': 'text/html' }).end('<html>')
      else response.writeHead(answer.status, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer.json))
    })
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})

afterAll(() => new Promise<void>((done) => server.close(() => done())))

let wrapper: VueWrapper | null = null

function mountForm(source: 'desktop' | 'tracker' = 'desktop'): VueWrapper {
  const meta = document.createElement('meta')
  meta.name = 'tarnwick:api-base'
  meta.content = base
  document.head.appendChild(meta)
  wrapper = mount(FeedbackModal, { props: { open: true, source }, attachTo: document.body })
  return wrapper
}

// Waits on the loopback answer: the request leaves the test's own event loop.
async function settle(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !condition(); i++) {
    await new Promise((done) => setTimeout(done, 10))
    await flushPromises()
  }
  expect(condition()).toBe(true)
}

async function submit(form: VueWrapper, expected: number): Promise<void> {
  await form.get('[data-testid="feedback-submit"]').trigger('click')
  await settle(() => received.length === expected && !form.text().includes('正在提交'))
}

function pick(form: VueWrapper, files: File[]): Promise<void> {
  const input = form.get('[data-testid="feedback-file"]').element as HTMLInputElement
  Object.defineProperty(input, 'files', { value: files, configurable: true })
  return form.get('[data-testid="feedback-file"]').trigger('change')
}

const png = (name: string, size = 8) => new File([new Uint8Array(size).fill(7)], name, { type: 'image/png' })

beforeEach(() => {
  received = []
  reply = (body) => ({ status: 200, json: { success: true, id: body.id } })
  setLocale('zh-CN')
  setBridge(createHarness({ get_app_version: () => '0.2.80' }).bridge)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  setBridge(null)
  document.head.querySelectorAll('meta[name="tarnwick:api-base"]').forEach((m) => m.remove())
  vi.restoreAllMocks()
})

describe('feedback form against a loopback API', () => {
  it('sends the eight fields and shows the receipt', async () => {
    const form = mountForm()
    await flushPromises()
    await form.get('[data-testid="feedback-description"]').setValue('  记牌器没有出现  ')
    await form.get('[data-testid="feedback-contact"]').setValue(' me@example.com ')
    await form.get('input[value="suggestion"]').setValue(true)
    await pick(form, [png('shot.png')])
    await settle(() => form.findAll('.thumb').length === 1)
    expect(form.text()).toContain('Tarnwick 0.2.80 · ')
    await submit(form, 1)

    const body = received[0]
    expect(Object.keys(body)).toEqual(['id', 'category', 'description', 'contact', 'app_version', 'platform', 'source', 'images'])
    expect(body).toMatchObject({
      category: 'suggestion',
      description: '记牌器没有出现',
      contact: 'me@example.com',
      app_version: '0.2.80',
      source: 'desktop',
      images: [{ mime_type: 'image/png', data: Buffer.from(new Uint8Array(8).fill(7)).toString('base64') }],
    })
    expect(body.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(form.get('[data-testid="feedback-receipt-id"]').text()).toBe(body.id)
    expect(form.text()).toContain('反馈已收到')
    expect(form.find('[data-testid="feedback-submit"]').exists()).toBe(false)
  })

  it('a failure keeps the text; an unchanged resubmit sends the same id, an edit a new one', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    reply = () => ({ status: 500, json: { success: false, error: 'internal' } })
    const form = mountForm()
    await form.get('[data-testid="feedback-description"]').setValue('卡住了')
    await submit(form, 1)
    expect(form.get('[data-testid="feedback-failed"]').text()).toBe('提交失败，内容已保留，请稍后重试。')
    expect((form.get('[data-testid="feedback-description"]').element as HTMLTextAreaElement).value).toBe('卡住了')

    await submit(form, 2)
    expect(received[1].id).toBe(received[0].id)
    await form.get('[data-testid="feedback-description"]').setValue('卡住了，重启后也一样')
    expect(form.find('[data-testid="feedback-failed"]').exists()).toBe(false)
    await submit(form, 3)
    expect(received[2].id).not.toBe(received[0].id)
  })

  it('a wrong receipt, a reply that is not JSON and a server image code each end as the form says', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const form = mountForm()
    await form.get('[data-testid="feedback-description"]').setValue('x')
    reply = () => ({ status: 200, json: { success: true, id: 'someone-else' } })
    await submit(form, 1)
    expect(form.find('[data-testid="feedback-failed"]').exists()).toBe(true)
    reply = () => 'not-json'
    await submit(form, 2)
    expect(form.find('[data-testid="feedback-failed"]').exists()).toBe(true)
    reply = () => ({ status: 413, json: { success: false, error: 'FEEDBACK_IMAGE_TOO_LARGE' } })
    await submit(form, 3)
    expect(form.get('[data-testid="feedback-image-error"]').text()).toBe('每张图片不能超过 2 MB，请压缩后重新选择。')
    expect(form.find('[data-testid="feedback-receipt"]').exists()).toBe(false)
  })
})

describe('feedback form locally', () => {
  it('refuses three images at once with the count error and attaches none; the add button stops at two', async () => {
    const form = mountForm()
    await pick(form, [png('a.png'), png('b.png'), png('c.png')])
    expect(form.get('[data-testid="feedback-image-error"]').text()).toBe('最多只能添加 2 张图片，请移除后重新选择。')
    expect(form.findAll('.thumb')).toHaveLength(0)
    await pick(form, [png('a.png'), png('b.png')])
    await settle(() => form.findAll('.thumb').length === 2)
    expect(form.find('[data-testid="feedback-image-error"]').exists()).toBe(false)
    expect(form.get('[data-testid="feedback-add-images"]').attributes('disabled')).toBeDefined()
    await form.get('.remove').trigger('click')
    expect(form.findAll('.thumb')).toHaveLength(1)
  })

  it('checks size and type at the limits', () => {
    const cases: Array<{ files: Array<{ size: number; type: string }>; attached: number; error: string }> = [
      { files: [{ size: MAX_IMAGE_BYTES, type: 'image/webp' }], attached: 1, error: '' },
      { files: [{ size: MAX_IMAGE_BYTES + 1, type: 'image/png' }], attached: 0, error: 'feedback.imageSizeError' },
      { files: [{ size: 0, type: 'image/png' }], attached: 0, error: 'feedback.imageTypeError' },
      { files: [{ size: 10, type: 'image/svg+xml' }], attached: 0, error: 'feedback.imageTypeError' },
      { files: [{ size: 10, type: 'image/gif' }], attached: 2, error: 'feedback.imageCountError' },
    ]
    for (const c of cases) expect(checkPick(c.files, c.attached), JSON.stringify(c)).toBe(c.error)
  })

  it('makes version 4 ids and names the platform', () => {
    expect(newFeedbackId((b) => b.fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff')
    expect(newFeedbackId((b) => b.fill(0))).toBe('00000000-0000-4000-8000-000000000000')
    expect(['MacIntel', 'Win32', 'Linux x86_64'].map(platformOf)).toEqual(['macos', 'windows', 'linux'])
  })

  it('Escape closes only the form; opened from the HUD its foot button reads "back to game"', async () => {
    const form = mountForm('tracker')
    await flushPromises()
    const outer = vi.fn()
    window.addEventListener('keydown', outer)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    window.removeEventListener('keydown', outer)
    expect(form.emitted('close')).toHaveLength(1)
    expect(outer).not.toHaveBeenCalled()
    expect(form.get('[data-testid="feedback-close"]').text()).toBe('返回游戏')
  })
})
