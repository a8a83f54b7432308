// The asset protocol as the page uses it: only regular files directly inside
// the folder the program allowed (the card-image cache) load; a file outside
// it, in a subfolder, behind a link that leaves it or behind ".." does not.
import { copyFileSync, mkdirSync, symlinkSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { makeHome, startProgram, type Program } from './program'

let program: Program
let cache: string

beforeAll(async () => {
  const home = makeHome()
  cache = join(home, 'Library', 'Application Support', 'com.tarnwick.app', 'card_cache')
  mkdirSync(join(cache, 'sub'), { recursive: true })
  const png = resolve(__dirname, '../../icons/32x32.png')
  copyFileSync(png, join(cache, 'inside.png'))
  copyFileSync(png, join(cache, 'sub', 'deep.png'))
  copyFileSync(png, join(home, 'outside.png'))
  symlinkSync(join(home, 'outside.png'), join(cache, 'escape.png'))
  symlinkSync(join(cache, 'inside.png'), join(cache, 'alias.png'))
  program = await startProgram({ home })
})

afterAll(async () => {
  await program?.close()
})

function loads(path: string): Promise<boolean> {
  return program.session.executeAsync<boolean>(
    `const done = arguments[arguments.length - 1];
     const image = new Image();
     image.onload = () => done(true);
     image.onerror = () => done(false);
     image.src = window.__TARNWICK__.convertFileSrc(arguments[0]);`,
    path,
  )
}

it('serves the allowed folder and refuses everything that leaves it', async () => {
  const cases: Array<[string, boolean]> = [
    [join(cache, 'inside.png'), true],
    [join(cache, 'alias.png'), true],
    [join(cache, 'sub', 'deep.png'), false],
    // Written out by hand: path.join would fold the ".." away.
    [cache + '/../../../../outside.png', false],
    [cache + '/sub/../inside.png', false],
    [join(cache, 'escape.png'), false],
    [join(cache, 'missing.png'), false],
    [cache, false],
    ['/etc/passwd', false],
  ]
  for (const [path, expected] of cases) expect([path, await loads(path)]).toEqual([path, expected])
})
