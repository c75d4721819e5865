/// <reference types="vitest/config" />
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { iconWeights } from './scripts/icon-weights.mjs'

const src = fileURLToPath(new URL('./src', import.meta.url))
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

export default defineConfig({
  plugins: [react(), tailwindcss(), iconWeights(src)],
  resolve: {
    alias: { '@': src },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // the shell's web view supports module preloading
    modulePreload: { polyfill: false },
    // read by scripts/check-first-load.mjs (the first-load budgets), which then removes it
    manifest: true,
    rolldownOptions: {
      // Our own modules run nothing when imported, so an area's index.ts re-exporting a module takes
      // that module into a window only when the window uses it; and React's forwardRef only wraps a
      // component, so an unused one need not be kept.
      treeshake: {
        moduleSideEffects: [{ test: new RegExp(`^${escaped(src)}[\\\\/].*\\.tsx?$`), sideEffects: false }],
        manualPureFunctions: ['forwardRef'],
      },
      output: {
        // The UI library with its router and the query cache load as their own modules, shared by
        // the four windows; everything else splits by the windows and pages that use it.
        codeSplitting: {
          groups: [
            { name: 'react', test: /node_modules[\\/](react|react-dom|react-router|scheduler|cookie|set-cookie-parser)[\\/]/ },
            { name: 'query', test: /node_modules[\\/]@tanstack[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    // the machine is shared: keep to four workers
    maxWorkers: 4,
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.mjs'],
  },
})
