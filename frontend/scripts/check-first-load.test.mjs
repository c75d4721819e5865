import { mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { spawnSync } from 'node:child_process'
import { firstLoads, staticClosure } from './check-first-load.mjs'

// A page entry that loads two windows lazily; both share a chunk; the main window imports a page lazily.
function manifest(overrides = {}) {
  return {
    'index.html': { file: 'assets/index.js', isEntry: true, imports: ['_react.js'], dynamicImports: ['src/app/windows/main.tsx', 'src/app/windows/card.tsx'], css: ['assets/index.css'] },
    '_react.js': { file: 'assets/react.js' },
    '_shared.js': { file: 'assets/shared.js', imports: ['_react.js', 'index.html'] },
    'src/app/windows/main.tsx': { file: 'assets/main.js', isDynamicEntry: true, imports: ['_shared.js', 'index.html'], dynamicImports: ['src/Page.tsx'] },
    'src/app/windows/card.tsx': { file: 'assets/card.js', isDynamicEntry: true, imports: ['_shared.js'] },
    'src/Page.tsx': { file: 'assets/Page.js', isDynamicEntry: true, imports: ['_shared.js'] },
    ...overrides,
  }
}

// the test runs from the frontend folder
const script = resolve('scripts/check-first-load.mjs')

const sizes = { 'assets/index.js': 5000, 'assets/react.js': 80000, 'assets/shared.js': 20000, 'assets/main.js': 30000, 'assets/card.js': 1000, 'assets/Page.js': 50000 }
const sizeOf = (file) => sizes[file]
const budgets = (main = 250, card = 120) => ({
  windows: {
    main: { module: 'src/app/windows/main.tsx', kBgzip: main },
    card: { module: 'src/app/windows/card.tsx', kBgzip: card },
  },
})

describe('first-load budgets', () => {
  it('follows static imports only, each chunk once, through cycles', () => {
    expect([...staticClosure(manifest(), 'src/app/windows/main.tsx')].sort()).toEqual(['_react.js', '_shared.js', 'index.html', 'src/app/windows/main.tsx'])
  })

  it('counts the entry and the window module with what they import, never lazy pages or other windows', () => {
    const [main, card] = firstLoads(manifest(), budgets(), sizeOf)
    expect(main.files.map((f) => f.file).sort()).toEqual(['assets/index.js', 'assets/main.js', 'assets/react.js', 'assets/shared.js'])
    expect(main.bytes).toBe(135000)
    expect(card.bytes).toBe(106000)
    expect([main.faults, card.faults]).toEqual([[], []])
  })

  it.each([
    [
      'files of their own',
      {
        'src/features/a/texts.en.ts': { file: 'assets/texts.en.js', isDynamicEntry: true },
        'src/features/a/texts.fr.ts': { file: 'assets/texts.fr.js', isDynamicEntry: true },
      },
    ],
    [
      'one chunk per language',
      {
        '_texts-en-1.js': { file: 'assets/texts.en.js', name: 'texts-en' },
        '_texts-fr-2.js': { file: 'assets/texts.fr.js', name: 'texts-fr' },
      },
    ],
  ])('a window with texts counts the English texts (one language), never the French ones: %s', (_, texts) => {
    const m = manifest(texts)
    const b = budgets()
    b.windows.main.texts = true
    const withSizes = (file) => ({ 'assets/texts.en.js': 3000, 'assets/texts.fr.js': 3500 })[file] ?? sizeOf(file)
    const [main, card] = firstLoads(m, b, withSizes)
    expect(main.bytes).toBe(138000)
    expect(card.bytes).toBe(106000)
    expect([main.faults, card.faults]).toEqual([[], []])
  })

  it.each([
    ['a window over its budget', manifest(), budgets(250, 105), /card: 106\.0 kB gzip is over the budget of 105 kB/],
    [
      'a lazy page taken into a first load',
      manifest({ 'src/app/windows/card.tsx': { file: 'assets/card.js', isDynamicEntry: true, imports: ['_shared.js', 'src/Page.tsx'] } }),
      budgets(),
      /card: src\/Page\.tsx loads lazily elsewhere but is in this window's first load/,
    ],
    [
      'a window that the entry imports statically',
      manifest({ 'index.html': { file: 'assets/index.js', isEntry: true, imports: ['_react.js', 'src/app/windows/card.tsx'], dynamicImports: ['src/app/windows/main.tsx'] } }),
      budgets(),
      /main: src\/app\/windows\/card\.tsx loads lazily elsewhere/,
    ],
    ['a window module merged into another chunk', manifest({ 'src/app/windows/card.tsx': undefined }), budgets(), /card: src\/app\/windows\/card\.tsx is not a chunk of its own/],
  ])('fails on %s', (_, m, b, fault) => {
    const all = firstLoads(JSON.parse(JSON.stringify(m)), b, sizeOf).flatMap((r) => r.faults.map((f) => `${r.name}: ${f}`))
    expect(all.some((f) => fault.test(f))).toBe(true)
  })

  // runs node processes of its own: a busy machine may need more than the default time
  it('the script exits non-zero on a fault and removes the manifest from the built folder', () => {
    const dir = mkdtempSync(join(tmpdir(), 'first-load-'))
    try {
      mkdirSync(join(dir, '.vite'))
      mkdirSync(join(dir, 'assets'))
      writeFileSync(join(dir, '.vite', 'manifest.json'), JSON.stringify(manifest()))
      for (const file of Object.keys(sizes)) writeFileSync(join(dir, file), 'x'.repeat(100))
      const run = (card) => {
        writeFileSync(join(dir, 'budgets.json'), JSON.stringify(budgets(250, card)))
        return spawnSync(process.execPath, [script, '--dist', dir, '--budgets', join(dir, 'budgets.json'), '--keep-manifest'], { encoding: 'utf8' })
      }
      expect(run(1).status).toBe(0)
      const over = run(0.01)
      expect(over.status).toBe(1)
      expect(over.stdout).toMatch(/FAIL card/)
      const last = spawnSync(process.execPath, [script, '--dist', dir, '--budgets', join(dir, 'budgets.json')], { encoding: 'utf8' })
      expect(last.status).toBe(1)
      expect(existsSync(join(dir, '.vite'))).toBe(false)
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})
