#!/usr/bin/env node
// The first-load budget of each window, run by `npm run build` after `vite build`.
//
// A window's first load is the JavaScript it runs before its first page shows: the page's entry
// (index.html's script) and the window's own module (src/app/windows/*.tsx, which the entry imports
// lazily), with every chunk they import statically, and for a window that shows texts ("texts": true)
// the English text files its start-up awaits (the build gathers them in a chunk named "texts-en"; the
// files no start-up code names go into "texts-en-later", which loads after the first paint), read
// from Vite's manifest. Each file counts once,
// gzipped. The check fails when a window is over its budget in budgets.json, or when its first load
// takes in a chunk that is meant to load lazily (a page, another window, a library loaded on use).
//
//   node scripts/check-first-load.mjs [--dist dist] [--budgets budgets.json] [--keep-manifest]
//
// The manifest exists only for this check: it is removed afterwards, since dist/ is embedded as is.
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'

/** The manifest keys `key` reaches through static imports, itself included. */
export function staticClosure(manifest, key) {
  const seen = new Set()
  const stack = [key]
  while (stack.length) {
    const k = stack.pop()
    if (seen.has(k)) continue
    const chunk = manifest[k]
    if (!chunk) throw new Error(`the manifest has no chunk "${k}"`)
    seen.add(k)
    for (const next of chunk.imports ?? []) stack.push(next)
  }
  return seen
}

/** The manifest key of the page's entry (the chunk of index.html). */
export function entryKey(manifest) {
  const entries = Object.keys(manifest).filter((k) => manifest[k].isEntry)
  if (entries.length !== 1) throw new Error(`expected one entry in the manifest, found ${entries.length}: ${entries.join(', ')}`)
  return entries[0]
}

/**
 * Each window's first load: its JavaScript files with their gzip sizes, the total, and the faults
 * (over budget, a lazy chunk loaded up front, a window module that is not a lazy chunk of its own).
 * `sizeOf(file)` gives a file's gzip size in bytes.
 */
export function firstLoads(manifest, budgets, sizeOf) {
  const entry = entryKey(manifest)
  const entryClosure = staticClosure(manifest, entry)
  const lazyKeys = Object.keys(manifest).filter((k) => manifest[k].isDynamicEntry)
  const reports = []
  // The English texts, which a window with texts loads before its first render (one language): the
  // text files, or the one chunk the build gathers them in.
  const englishTexts = Object.keys(manifest).filter((k) => /(^|\/)texts\.en\.ts$/.test(k) || manifest[k].name === 'texts-en')
  for (const [name, { module, kBgzip, texts }] of Object.entries(budgets.windows)) {
    const faults = []
    const keys = new Set(entryClosure)
    if (texts) for (const t of englishTexts) for (const k of staticClosure(manifest, t)) keys.add(k)
    if (!manifest[module]) {
      faults.push(`${module} is not a chunk of its own: the entry must import it lazily`)
    } else {
      if (!manifest[module].isDynamicEntry || !(manifest[entry].dynamicImports ?? []).includes(module)) {
        faults.push(`${module} must be imported lazily by the entry (src/app/bootstrap.tsx)`)
      }
      for (const k of staticClosure(manifest, module)) keys.add(k)
    }
    for (const k of lazyKeys) {
      if (k !== module && !englishTexts.includes(k) && keys.has(k)) faults.push(`${k} loads lazily elsewhere but is in this window's first load`)
    }
    const files = [...new Set([...keys].map((k) => manifest[k].file))]
      .filter((f) => f.endsWith('.js'))
      .map((file) => ({ file, bytes: sizeOf(file) }))
      .sort((a, b) => b.bytes - a.bytes)
    const bytes = files.reduce((sum, f) => sum + f.bytes, 0)
    if (bytes > kBgzip * 1000) faults.push(`${(bytes / 1000).toFixed(1)} kB gzip is over the budget of ${kBgzip} kB`)
    reports.push({ name, budget: kBgzip, bytes, files, faults })
  }
  return reports
}

function formatReport(r) {
  const head = `${r.faults.length ? 'FAIL' : 'ok  '} ${r.name.padEnd(13)} ${(r.bytes / 1000).toFixed(1).padStart(6)} / ${r.budget} kB gzip`
  const files = r.files.map((f) => `       ${(f.bytes / 1000).toFixed(1).padStart(6)}  ${f.file}`)
  const faults = r.faults.map((f) => `     ! ${f}`)
  return [head, ...files, ...faults].join('\n')
}

function main(argv) {
  const here = resolve(dirname(fileURLToPath(import.meta.url)), '..')
  const option = (name, fallback) => {
    const i = argv.indexOf(name)
    return i >= 0 && argv[i + 1] ? resolve(argv[i + 1]) : fallback
  }
  const dist = option('--dist', join(here, 'dist'))
  const budgetsPath = option('--budgets', join(here, 'budgets.json'))
  const manifestPath = join(dist, '.vite', 'manifest.json')
  if (!existsSync(manifestPath)) {
    console.error(`first-load check: ${manifestPath} is missing (run \`npm run build\`)`)
    return 1
  }
  const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'))
  const budgets = JSON.parse(readFileSync(budgetsPath, 'utf8'))
  const sizeOf = (file) => gzipSync(readFileSync(join(dist, file))).length
  const reports = firstLoads(manifest, budgets, sizeOf)
  if (!argv.includes('--keep-manifest')) rmSync(join(dist, '.vite'), { recursive: true, force: true })
  console.log('First load of each window (JavaScript before the first page shows), budgets in budgets.json:')
  for (const r of reports) console.log(formatReport(r))
  if (reports.some((r) => r.faults.length)) {
    console.error(
      'first-load check failed: load the new code lazily (a page through src/app/AppRoutes.tsx, a heavy ' +
        'library with import() where it is used), or raise the budget in budgets.json with a reason',
    )
    return 1
  }
  return 0
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2))
}
