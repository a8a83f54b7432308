import { defineConfig } from 'vitest/config'

// End-to-end tests: the real program under Xvfb, driven through
// WebKitWebDriver (tests/e2e/run_e2e.sh starts them).
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 60000,
  },
})
