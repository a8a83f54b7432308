import { defineConfig } from 'vitest/config'

// End-to-end tests: the real program under Xvfb, driven through
// WebKitWebDriver (tests/e2e/run_e2e.sh starts them). With
// TARNWICK_E2E_MEASURE=1 the same runner takes the measurements of
// e2e/*.measure.ts instead (the benchmarks in bench/ui start them).
export default defineConfig({
  test: {
    include: process.env.TARNWICK_E2E_MEASURE === '1' ? ['e2e/**/*.measure.ts'] : ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    // A test's own waits are bounded (program.ts); these bounds only catch a
    // test that hangs outside them, and must leave room for two program
    // starts on a loaded machine. run_e2e.sh bounds the whole run.
    testTimeout: 180000,
    hookTimeout: 180000,
  },
})
