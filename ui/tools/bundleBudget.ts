// Reports the production bundle's JavaScript as it travels (Brotli, as the
// program embeds it) and fails the build when it passes the budget.
import { brotliCompressSync, constants } from 'node:zlib'
import type { Plugin } from 'vite'

export const JS_BUDGET_BYTES = 250_000

export function brotliSize(code: string | Uint8Array): number {
  return brotliCompressSync(typeof code === 'string' ? Buffer.from(code) : code, {
    params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY },
  }).length
}

export function bundleBudget(): Plugin {
  return {
    name: 'tarnwick-bundle-budget',
    apply: 'build',
    generateBundle(_options, bundle) {
      let total = 0
      for (const chunk of Object.values(bundle)) if (chunk.type === 'chunk') total += brotliSize(chunk.code)
      const kb = (total / 1000).toFixed(1)
      console.log(`[bundle] JavaScript ${kb} KB Brotli (budget ${JS_BUDGET_BYTES / 1000} KB)`)
      if (total > JS_BUDGET_BYTES) this.error(`JavaScript bundle ${kb} KB Brotli is over its budget of ${JS_BUDGET_BYTES / 1000} KB`)
    },
  }
}
