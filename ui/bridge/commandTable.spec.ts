// The front end's command names (COMMANDS) and its typed functions (api.ts)
// against the core's own command table. The core builds that table in one
// function, build_table() in src/lib/dispatcher.cpp, one
// `rows.push_back(...command("name", ...)...)` statement per command. The
// reader below takes that function's body statement by statement and refuses
// any statement that touches `rows` in another way, and any other source file
// that makes command rows, so that a table built differently fails here
// instead of being read as fewer commands.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import * as api from './api'
import { COMMANDS } from './commands'
import { createHarness } from './harness'
import { setBridge } from './index'

const SOURCE_ROOT = join(__dirname, '../../src')
const TABLE_FILE = 'lib/dispatcher.cpp'

// The text without comments; string literals are kept as they are.
function withoutComments(text: string): string {
  return text.replace(/"(?:\\.|[^"\\])*"|\/\/[^\n]*|\/\*[\s\S]*?\*\//g, (match) => (match.startsWith('"') ? match : ' '))
}

// The body of build_table(), from its opening brace to the matching one.
function tableBody(source: string): string {
  const text = withoutComments(source)
  const head = /std::vector<CommandRow>\s+build_table\(\)\s*\{/.exec(text)
  if (!head) throw new Error(`no build_table() in ${TABLE_FILE}`)
  let depth = 0
  for (let at = head.index + head[0].length - 1; at < text.length; at++) {
    if (text[at] === '"') at = text.indexOf('"', at + 1)
    else if (text[at] === '{') depth++
    else if (text[at] === '}' && --depth === 0) return text.slice(head.index + head[0].length, at)
  }
  throw new Error(`build_table() in ${TABLE_FILE} does not end`)
}

// Splits at the semicolons outside brackets and string literals.
function statements(body: string): string[] {
  const found: string[] = []
  let depth = 0
  let start = 0
  for (let at = 0; at < body.length; at++) {
    const c = body[at]
    if (c === '"') at = body.indexOf('"', at + 1)
    else if ('({['.includes(c)) depth++
    else if (')}]'.includes(c)) depth--
    else if (c === ';' && depth === 0) {
      found.push(body.slice(start, at).trim())
      start = at + 1
    }
  }
  return found
}

// The command names of a build_table() source, in table order.
function readCommandTable(source: string): string[] {
  const names: string[] = []
  for (const statement of statements(tableBody(source))) {
    if (!/\brows\b/.test(statement)) continue
    if (/^std::vector<CommandRow>\s+rows$/.test(statement) || statement === 'return rows') continue
    const named = [...statement.matchAll(/\bcommand\(\s*"([^"]*)"/g)]
    if (!statement.startsWith('rows.push_back(') || named.length !== 1)
      throw new Error(`a table statement this test cannot read: ${statement.replace(/\s+/g, ' ')}`)
    names.push(named[0][1])
  }
  if (names.length === 0) throw new Error(`no command rows in build_table() of ${TABLE_FILE}`)
  return names
}

// Source files other than the table's own that make command rows.
function otherRowMakers(folder: string, relative = ''): string[] {
  const found: string[] = []
  for (const entry of readdirSync(join(folder, relative), { withFileTypes: true })) {
    const path = relative ? `${relative}/${entry.name}` : entry.name
    if (entry.isDirectory()) found.push(...otherRowMakers(folder, path))
    else if (/\.(cpp|hpp)$/.test(entry.name) && !path.startsWith('lib/dispatcher.')) {
      if (/\bCommandRow\b/.test(readFileSync(join(folder, path), 'utf8'))) found.push(path)
    }
  }
  return found
}

const camelCase = (name: string) => name.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase())

function difference(left: Iterable<string>, right: Iterable<string>): string[] {
  const exclude = new Set(right)
  return [...new Set(left)].filter((name) => !exclude.has(name)).sort()
}

afterEach(() => setBridge(null))

describe('the command table reader', () => {
  const table = (rows: string) => `std::vector<CommandRow> build_table() {\n  std::vector<CommandRow> rows;\n${rows}\n  return rows;\n}`
  const cases = [
    {
      what: 'rows across lines, wrapped, with comments and braces in strings',
      rows: `rows.push_back(command("alpha_one", Main, handler, Required<std::string>{"key"}));
  // rows.push_back(command("commented_out", Main, handler));
  rows.push_back(on_window(command(
      "beta_two", Blocking, handler, OptionalOr<std::string>{"a;b", "{"})));`,
      names: ['alpha_one', 'beta_two'],
    },
    { what: 'a table with no rows', rows: '', error: 'no command rows in build_table()' },
    {
      what: 'rows added by a helper',
      rows: 'rows.push_back(command("alpha_one", Main, handler));\n  add_tracker_rows(rows);',
      error: 'a table statement this test cannot read: add_tracker_rows(rows)',
    },
    {
      what: 'a row whose name is not a literal',
      rows: 'rows.push_back(command(kName, Main, handler));',
      error: 'a table statement this test cannot read: rows.push_back(command(kName, Main, handler))',
    },
  ]
  it.each(cases)('$what', ({ rows, names, error }) => {
    if (error) expect(() => readCommandTable(table(rows))).toThrow(error)
    else expect(readCommandTable(table(rows))).toEqual(names)
  })

  it('fails on a file without build_table()', () => {
    expect(() => readCommandTable('int main() { return 0; }')).toThrow('no build_table()')
  })
})

describe('front-end commands against the core', () => {
  const core = readCommandTable(readFileSync(join(SOURCE_ROOT, TABLE_FILE), 'utf8'))

  it('reads the core table from its one place, once per name', () => {
    expect(otherRowMakers(SOURCE_ROOT)).toEqual([])
    expect(new Set(core).size).toBe(core.length)
  })

  it('COMMANDS lists exactly the core commands', () => {
    expect({ missingFromFrontEnd: difference(core, COMMANDS), unknownToCore: difference(COMMANDS, core) }).toEqual({
      missingFromFrontEnd: [],
      unknownToCore: [],
    })
  })

  it('api.ts has one function per core command, named after it, sending only it', async () => {
    const harness = createHarness()
    setBridge(harness.bridge)
    const sentBy: Record<string, string[]> = {}
    for (const [name, call] of Object.entries(api)) {
      if (typeof call !== 'function') continue
      const before = harness.calls.length
      await Promise.allSettled([(call as (args: object) => Promise<unknown>)({})])
      sentBy[name] = harness.calls.slice(before).map((entry) => entry.command)
    }
    const misnamed = Object.entries(sentBy).filter(([name, sent]) => sent.length !== 1 || camelCase(sent[0]) !== name)
    expect(misnamed).toEqual([])
    const sent = Object.values(sentBy).flat()
    expect(new Set(sent).size).toBe(sent.length)
    expect({ missingFromApi: difference(core, sent), unknownToCore: difference(sent, core) }).toEqual({
      missingFromApi: [],
      unknownToCore: [],
    })
  })
})
