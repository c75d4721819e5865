#!/usr/bin/env node
// What a window loads before its first paint, module by module: builds in memory with the project's
// config and lists each module of the window's start-up chunks with its minified size (and a gzip
// estimate of that code alone), largest first, with the chain of static imports that brings it in
// from the window's module. Nothing is written.
//
//   node scripts/first-load-modules.mjs <window> [--top N]     (window: a name from budgets.json)
import { readFileSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'
import { minifySync } from 'rolldown/utils'
import { build } from 'vite'

const here = resolve(dirname(fileURLToPath(import.meta.url)), '..')

/** Shortest chain of static imports from `from` to `to` in `graph` (id → imported ids), or null. */
export function importChain(graph, from, to) {
  const prev = new Map([[from, null]])
  const queue = [from]
  while (queue.length) {
    const id = queue.shift()
    if (id === to) {
      const chain = []
      for (let at = to; at !== null; at = prev.get(at)) chain.unshift(at)
      return chain
    }
    for (const next of graph.get(id) ?? []) {
      if (!prev.has(next)) {
        prev.set(next, id)
        queue.push(next)
      }
    }
  }
  return null
}

/** A module's code minified on its own (the build minifies whole chunks, so sizes are close, not equal). */
function minified(id, code) {
  if (!code) return ''
  try {
    return minifySync(`${id}.js`, code, { compress: true, mangle: true }).code
  } catch {
    return code
  }
}

async function main(argv) {
  const name = argv[0]
  const budgets = JSON.parse(readFileSync(join(here, 'budgets.json'), 'utf8'))
  if (!budgets.windows[name]) {
    console.error(`usage: first-load-modules.mjs <${Object.keys(budgets.windows).join('|')}> [--top N]`)
    return 1
  }
  const topAt = argv.indexOf('--top')
  const top = topAt >= 0 ? Number(argv[topAt + 1]) : Infinity
  const windowModule = resolve(here, budgets.windows[name].module)
  const graph = new Map()
  let bundle = null
  const collect = {
    name: 'first-load-modules',
    generateBundle(_options, output) {
      for (const id of this.getModuleIds()) graph.set(id, this.getModuleInfo(id)?.importedIds ?? [])
      bundle = output
    },
  }
  await build({
    root: here,
    configFile: join(here, 'vite.config.ts'),
    logLevel: 'silent',
    plugins: [collect],
    build: { write: false, manifest: false },
  })
  const chunks = Object.values(bundle).filter((c) => c.type === 'chunk')
  const byFile = new Map(chunks.map((c) => [c.fileName, c]))
  const start = chunks.find((c) => c.facadeModuleId === windowModule)
  const entry = chunks.find((c) => c.isEntry)
  const files = new Set()
  const stack = [start.fileName, entry.fileName]
  while (stack.length) {
    const f = stack.pop()
    if (files.has(f) || !byFile.has(f)) continue
    files.add(f)
    stack.push(...byFile.get(f).imports)
  }
  const rows = []
  for (const f of files) {
    for (const [id, m] of Object.entries(byFile.get(f).modules)) {
      if (!m.renderedLength) continue
      const code = minified(id, m.code ?? '')
      rows.push({ id, file: f, bytes: code.length, gzip: code ? gzipSync(code).length : 0 })
    }
  }
  rows.sort((a, b) => b.bytes - a.bytes)
  const short = (id) => (id.includes('/node_modules/') ? id.slice(id.lastIndexOf('/node_modules/') + 14) : relative(here, id))
  const total = rows.reduce((s, r) => s + r.bytes, 0)
  console.log(`${name}: ${rows.length} modules, ${(total / 1000).toFixed(1)} kB minified in ${files.size} chunks`)
  for (const r of rows.slice(0, top)) {
    const chain = importChain(graph, windowModule, r.id) ?? importChain(graph, entry.facadeModuleId, r.id)
    console.log(`${(r.bytes / 1000).toFixed(1).padStart(7)} kB  ~${(r.gzip / 1000).toFixed(1).padStart(5)} gz  ${short(r.id)}  [${r.file}]`)
    if (chain) console.log(`           via ${chain.slice(0, -1).map(short).join(' > ') || '(window module)'}`)
  }
  return 0
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2))
}
