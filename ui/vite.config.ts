import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { bundleBudget } from './tools/bundleBudget'

// The built files are embedded into the program (tools/pack_assets.cpp) and
// served from its own scheme, under a content security policy that allows no
// inline script: everything the page runs comes from files under /assets/.
export default defineConfig({
  plugins: [vue(), bundleBudget()],
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.spec.ts'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    // These bounds only catch a test or hook that hangs: they leave room for
    // a machine many times overloaded (the first test of a file may compile
    // a whole application). Speed is for the benchmarks to measure.
    testTimeout: 300000,
    hookTimeout: 300000,
  },
})
