/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import { build, defineConfig, type Plugin, type UserConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { iconWeights } from './scripts/icon-weights.mjs'
import { firstLoadGroup, startModules, startTextStems } from './scripts/first-load-chunks.mjs'
import budgets from './budgets.json' with { type: 'json' }

const root = fileURLToPath(new URL('.', import.meta.url)).replace(/\/$/, '')
const src = fileURLToPath(new URL('./src', import.meta.url))
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
const toastModule = fileURLToPath(new URL('./src/lib/toast.tsx', import.meta.url))
const windows = Object.fromEntries(
  Object.entries(budgets.windows).map(([name, w]) => [name, fileURLToPath(new URL(w.module, import.meta.url))]),
)
// Parts a window loads after its first paint (with the window they belong to), chunked like a window
// of their own so that they share chunks with the main window's first load instead of pulling in all of it.
const laterParts = {
  'quick-chat-runtime': { window: 'quick-chat', module: fileURLToPath(new URL('./src/features/quick-chat/QuickChatEngine.tsx', import.meta.url)) },
}
const chunkedParts = { ...windows, ...Object.fromEntries(Object.entries(laterParts).map(([name, p]) => [name, p.module])) }
const windowOf = Object.fromEntries(Object.entries(laterParts).map(([name, p]) => [name, p.window]))

/** Every `sonner` import but the toast module's own resolves to that module, which loads the library on the first toast. */
const lazyToasts: Plugin = {
  name: 'lazy-toasts',
  enforce: 'pre',
  resolveId(source, importer) {
    if (source === 'sonner' && importer !== toastModule) return toastModule
  },
}

// react-router's package exports only its development build; a built page takes the production one.
const reactRouterProduction = fileURLToPath(new URL('./node_modules/react-router/dist/production/index.mjs', import.meta.url))

const config = (
  codeSplitting: NonNullable<NonNullable<UserConfig['build']>['rolldownOptions']>['output'],
  production = false,
  startTexts: string[] | null = null,
): UserConfig => ({
  plugins: [lazyToasts, react(), tailwindcss(), iconWeights(src)],
  // the text files the start-up awaits (src/i18n/i18n.tsx); without the list, all of them
  define: { __WYK_START_TEXTS__: JSON.stringify(startTexts) },
  resolve: {
    alias: { '@': src, ...(production ? { 'react-router': reactRouterProduction } : {}) },
  },
  // module workers, so that a worker's own lazy imports stay separate chunks
  worker: { format: 'es' },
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
      output: codeSplitting,
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    // the machine is shared: keep to four workers
    maxWorkers: 4,
    // a ceiling, not a speed check: tests wait for conditions (each wait up to 20 s), and a busy machine slows all of them
    testTimeout: 60_000,
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.mjs'],
  },
})

/**
 * Which modules each window loads at start, and which text files their code names, from a build in
 * memory with the automatic chunking.
 */
async function windowStart() {
  const base = config({}, true)
  const output = await build({ ...base, configFile: false, logLevel: 'silent', build: { ...base.build, write: false, minify: false } })
  const chunks = (Array.isArray(output) ? output : [output])
    .flatMap((o) => ('output' in o ? o.output : []))
    .filter((c) => c.type === 'chunk')
  const reach = startModules(chunks, chunkedParts)
  const moduleCode = new Map(chunks.flatMap((c) => Object.entries(c.modules).map(([id, m]) => [id, m.code ?? ''])))
  const englishFiles = Object.fromEntries(
    [...new Set(chunks.flatMap((c) => c.moduleIds))]
      .filter((id) => /[\\/]texts\.en\.ts$/.test(id))
      .map((id) => [id, readFileSync(id, 'utf8')]),
  )
  return { reach, startTexts: startTextStems(reach, moduleCode, englishFiles) }
}

export default defineConfig(async ({ command, mode }) => {
  if (command !== 'build' || mode === 'test') return config({})
  // What the windows load before their first page stays in a few chunks, one per set of windows that
  // load it (scripts/first-load-chunks.mjs); the rest splits by the pages that use it.
  const { reach, startTexts } = await windowStart()
  const group = firstLoadGroup(reach, chunkedParts, windowOf, startTexts)
  return config({ codeSplitting: { groups: [group] } }, true, [...startTexts].map((stem) => stem.slice(root.length)))
})
