// A thin WebDriver client for WebKitWebDriver: just the calls the end-to-end
// tests use, over the W3C protocol with Node's fetch.

export class WebDriverError extends Error {
  constructor(
    public readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`)
  }
}

// No driver call takes this long on a working machine, however loaded; one
// that does fails with its path, where it would otherwise hang the test.
const CALL_TIMEOUT_MS = 90000

async function call<T>(base: string, method: string, path: string, body?: unknown): Promise<T> {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(CALL_TIMEOUT_MS),
  }).catch((error: unknown) => {
    throw new Error(`WebDriver ${method} ${path} failed: ${String(error)}`)
  })
  const data = (await response.json()) as { value: T & { error?: string; message?: string } }
  if (!response.ok) throw new WebDriverError(String(data.value?.error), String(data.value?.message))
  return data.value
}

// The W3C name under which an element reference travels.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

export class Session {
  constructor(
    private readonly base: string,
    public readonly id: string,
  ) {}

  static async create(base: string, binary: string): Promise<Session> {
    const value = await call<{ sessionId: string }>(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    })
    return new Session(base, value.sessionId)
  }

  private call<T>(method: string, path: string, body?: unknown): Promise<T> {
    return call<T>(this.base, method, `/session/${this.id}${path}`, body)
  }

  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.call<T>('POST', '/execute/sync', { script, args })
  }

  // The script's last argument is the callback that ends it.
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.call<T>('POST', '/execute/async', { script, args })
  }

  // The first element matching a CSS selector; fails when there is none.
  async findElement(selector: string): Promise<string> {
    const found = await this.call<Record<string, string>>('POST', '/element', { using: 'css selector', value: selector })
    return found[ELEMENT_KEY]
  }

  // Clicks as a person would: the driver scrolls the element into view and
  // presses the primary button over its centre.
  async click(selector: string): Promise<void> {
    const element = await this.findElement(selector)
    await this.call<void>('POST', `/element/${element}/click`, {})
  }

  // Types into an element; for a file input, the text is a file's path and
  // the driver picks that file (an automated page gets no file chooser).
  async sendKeys(selector: string, text: string): Promise<void> {
    const element = await this.findElement(selector)
    await this.call<void>('POST', `/element/${element}/value`, { text })
  }

  async text(selector: string): Promise<string> {
    const element = await this.findElement(selector)
    return this.call<string>('GET', `/element/${element}/text`)
  }

  url(): Promise<string> {
    return this.call<string>('GET', '/url')
  }

  handles(): Promise<string[]> {
    return this.call<string[]>('GET', '/window/handles')
  }

  switchTo(handle: string): Promise<void> {
    return this.call<void>('POST', '/window', { handle })
  }

  windowRect(): Promise<Rect> {
    return this.call<Rect>('GET', '/window/rect')
  }

  setWindowRect(rect: Partial<Rect>): Promise<Rect> {
    return this.call<Rect>('POST', '/window/rect', rect)
  }

  async delete(): Promise<void> {
    // A session whose browser is gone already cannot be ended again: it is
    // over either way.
    await this.call<void>('DELETE', '').catch(() => {})
  }
}
