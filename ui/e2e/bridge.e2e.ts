// The real program in its real web view: the bridge both ways, the shell's
// allow-list, the content security policy, the navigation policy and the
// link opener.
import { existsSync, readFileSync, writeFileSync, chmodSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { makeHome, startProgram, waitFor, type Program } from './program'

let program: Program
let openedLog: string

// Runs a promise-returning expression in the page and reports how it settled.
function settle(expression: string): Promise<{ ok: boolean; value: unknown }> {
  return program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => ${expression}).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, value: error instanceof Error ? 'Error: ' + error.message : error }))`,
  )
}

beforeAll(async () => {
  const home = makeHome()
  openedLog = join(home, 'opened.txt')
  const recorder = join(home, 'recorder.sh')
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`)
  chmodSync(recorder, 0o755)
  program = await startProgram({ home, env: { TARNWICK_OPENER: recorder } })
})

afterAll(async () => {
  await program?.close()
})

describe('bridge', () => {
  it('answers get_app_version and rejects an unknown command with the exact text', async () => {
    expect(await settle('window.__TARNWICK__.invoke("get_app_version")')).toEqual({ ok: true, value: '0.2.72' })
    expect(await settle('window.__TARNWICK__.invoke("Exit_app")')).toEqual({
      ok: false,
      value: 'Command Exit_app not found',
    })
  })

  it('delivers a core event to a listener until it unlistens', async () => {
    await program.session.execute(`
      window.__seen = [];
      window.__TARNWICK__.listen('e2e-ping', (event) => window.__seen.push(event.payload))
        .then((unlisten) => { window.__unlisten = unlisten; });`)
    await waitFor(program.session, () => program.session.execute<boolean>('return !!window.__unlisten'))
    // The page asks the core to broadcast; the event comes back from the core.
    // Quotes, backslashes, control characters and the two line separators
    // come back as sent: the message reaches the page as a string.
    await settle('window.__TARNWICK__.emit("e2e-ping", {n: 1, text: "银砂 \\"</script>\\\\ \\u2028\\u2029\\n\\u0001"})')
    await waitFor(program.session, () => program.session.execute<boolean>('return window.__seen.length === 1'))
    expect(await program.session.execute('return window.__seen')).toEqual([{ n: 1, text: '银砂 "</script>\\ \u2028\u2029\n\u0001' }])

    await program.session.execute('window.__unlisten()')
    await settle('new Promise((r) => setTimeout(r, 100))')
    await settle('window.__TARNWICK__.emit("e2e-ping", {n: 2})')
    await settle('window.__TARNWICK__.invoke("get_app_version")')
    await settle('new Promise((r) => setTimeout(r, 200))')
    expect(await program.session.execute('return window.__seen.length')).toBe(1)
  })

  it('takes a long request as a short one, in the order the page sent them', async () => {
    // Over 64 KiB the bridge posts the request to the page's own scheme;
    // the short ones sent right after it still come after it.
    await program.session.execute(`
      window.__order = [];
      window.__TARNWICK__.listen('e2e-order', (event) => window.__order.push(event.payload.n))
        .then((unlisten) => { window.__unlistenOrder = unlisten; });`)
    await waitFor(program.session, () => program.session.execute<boolean>('return !!window.__unlistenOrder'))
    expect(
      await settle(`Promise.all([
        window.__TARNWICK__.emit("e2e-order", {n: 1, text: "银".repeat(70000)}),
        window.__TARNWICK__.emit("e2e-order", {n: 2}),
        window.__TARNWICK__.invoke("Exit_app", {pad: "p".repeat(70000)}).catch((error) => error),
        window.__TARNWICK__.emit("e2e-order", {n: 3}),
      ])`),
    ).toEqual({ ok: true, value: [null, null, 'Command Exit_app not found', null] })
    await waitFor(program.session, () => program.session.execute<boolean>('return window.__order.length === 3'))
    expect(await program.session.execute('return window.__order')).toEqual([1, 2, 3])
    await program.session.execute('window.__unlistenOrder()')
    // Only a POST from our own page is a request.
    expect(await settle('fetch("tarnwick://localhost/__request").then((response) => response.status)')).toEqual({
      ok: true,
      value: 403,
    })
  })

  // A match record as the page would send it, its deck name the script `deckName`.
  const record = (deckName: string) =>
    `{record: {id: "m_1", format: "FT_STANDARD", player_class: "MAGE", opponent_class: "PRIEST", result: "WON",
      turns: 5, created_at: 1765000000, mulligan_cards: [], deck_name: ${deckName}}}`

  it('settles every call it cannot read with an error that names the fault, short or long', async () => {
    // Ten seconds is far longer than any answer here takes; a call still
    // pending then would never settle.
    const within = (call: string) =>
      `Promise.race([${call}, new Promise((done) => setTimeout(() => done("still pending"), 10000))])`
    const cases = [
      { what: 'a lone surrogate', call: `window.__TARNWICK__.invoke("save_match_record", ${record('"deck \\ud800"')})`, fault: 'lone surrogate in string' },
      {
        what: 'a lone surrogate in 100 KB',
        call: `window.__TARNWICK__.invoke("save_match_record", ${record('"deck \\ud800" + "d".repeat(100000)')})`,
        fault: 'lone surrogate in string',
      },
      {
        what: 'arguments nested 200 deep',
        call: 'window.__TARNWICK__.invoke("save_match_record", {record: JSON.parse("[".repeat(200) + "]".repeat(200))})',
        fault: 'recursion limit exceeded',
      },
    ]
    for (const { what, call, fault } of cases) {
      expect(await settle(within(call)), what).toEqual({ ok: false, value: fault })
    }
    expect(await settle('window.__TARNWICK__.invoke("get_app_version")')).toEqual({ ok: true, value: '0.2.72' })
  })

  it('answers a refusal after the calls made before it, however long they are', async () => {
    // The window commands take 1 MiB of arguments; these are one byte more.
    const head = '{"rects":[],"pad":""}'.length
    for (const size of [100_000, 1_000_000, 8_000_000]) {
      const answered = await settle(`(() => {
        const order = [];
        const note = (name) => (value) => { order.push(name); return value; };
        return Promise.all([
          window.__TARNWICK__.invoke("save_match_record", ${record(`"d".repeat(${size})`)}).then(note("save"), note("save failed")),
          window.__TARNWICK__.invoke("get_app_version").then(note("version")),
          window.__TARNWICK__.invoke("update_hud_interactive_rects", {rects: [], pad: "p".repeat(${1024 * 1024 + 1 - head})})
            .then(note("refusal taken"), note("refusal")),
        ]).then((answers) => ({ order, refusal: answers[2] }));
      })()`)
      expect(answered, `a deck name of ${size} bytes`).toEqual({
        ok: true,
        value: {
          order: ['save', 'version', 'refusal'],
          refusal:
            'invalid args for command `update_hud_interactive_rects`: 1048577 bytes of arguments, more than the 1048576 it takes',
        },
      })
    }
  })

  it('keeps window changes to the program: shell commands that change a window are refused', async () => {
    expect(await settle('window.__TARNWICK__.invoke("plugin:window|set_size", {width: 10, height: 10})')).toEqual({
      ok: false,
      value: 'Command plugin:window|set_size not allowed',
    })
    expect(await settle('window.__TARNWICK__.invoke("plugin:window|inner_size")')).toEqual({
      ok: true,
      value: { width: 960, height: 760 },
    })
    expect(await settle('window.__TARNWICK__.invoke("plugin:window|label")')).toEqual({ ok: true, value: 'main' })
  })
})

describe('page safety', () => {
  it('answers not found for an unknown asset path and serves known ones', async () => {
    expect(await settle('fetch("/no-such-file.js").then((r) => r.status)')).toEqual({ ok: true, value: 404 })
    expect(await settle('fetch("/index.html").then((r) => r.status)')).toEqual({ ok: true, value: 200 })
  })

  it('runs under a content security policy without inline script or eval', async () => {
    const policy = await program.session.execute<string>(
      'return document.querySelector("meta[http-equiv=Content-Security-Policy]").content',
    )
    expect(policy).toContain("script-src tarnwick:;")
    const evaluated = await program.session.execute<string>(
      'try { return String(eval("1 + 1")) } catch (error) { return error.name }',
    )
    expect(evaluated).toBe('EvalError')
    expect(await settle('fetch("https://example.com/").then(() => "reached")')).toMatchObject({ ok: false })
  })

  it('refuses navigation away from our pages and new windows', async () => {
    await program.session.execute('window.location.href = "https://example.com/"')
    await settle('new Promise((r) => setTimeout(r, 300))')
    expect(await program.session.url()).toBe('tarnwick://localhost/index.html')
    expect(await program.session.execute('return window.open("https://example.com/") === null')).toBe(true)
    expect(await program.session.handles()).toHaveLength(1)
  })

  it('opens web, mail and phone addresses through the opener and refuses the rest', async () => {
    expect(await settle('window.__TARNWICK__.openUrl("file:///etc/passwd")')).toEqual({
      ok: false,
      value: 'Not allowed to open url file:///etc/passwd',
    })
    expect(await settle('window.__TARNWICK__.openUrl("javascript:alert(1)")')).toEqual({
      ok: false,
      value: 'Not allowed to open url javascript:alert(1)',
    })
    expect(await settle('window.__TARNWICK__.openUrl("https://example.com/agreement")')).toEqual({
      ok: true,
      value: null,
    })
    // A link meant for a new window goes to the opener, not the web view.
    await program.session.execute(`
      const a = document.createElement('a');
      a.href = 'mailto:help@example.com'; a.target = '_blank'; a.textContent = 'mail';
      document.body.appendChild(a); a.click(); a.remove();`)
    await waitFor(null, () => existsSync(openedLog) && readFileSync(openedLog, 'utf8').split('\n').length > 2)
    const opened = readFileSync(openedLog, 'utf8').trim().split('\n').sort()
    expect(opened).toEqual(['https://example.com/agreement', 'mailto:help@example.com'])
    expect(await program.session.url()).toBe('tarnwick://localhost/index.html')
  })
})
