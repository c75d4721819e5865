// Line diff benchmark in plain Node (V8): time and peak memory of the diff and its folding, for two
// 20,000-line files (above the cell cap: the plain listing) and 2,000 against 2,000 (the largest full
// comparison). Each case runs in a fresh process, so its peak resident size rises only by what the diff
// itself takes.
//   node src/features/git/diff-bench.mjs [runs]
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

const here = path.dirname(fileURLToPath(import.meta.url))
const runs = Number(process.argv[2] ?? 20)

const work = mkdtempSync(path.join(tmpdir(), 'wyk-diff-bench-'))
const source = readFileSync(path.join(here, 'diff.ts'), 'utf8')
const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } })
writeFileSync(path.join(work, 'diff.mjs'), js.outputText)

// One case: the texts are made first, then the peak resident size is read before and after the diff.
const child = `
import { diffLines, foldUnchanged } from './diff.mjs'
const [lines, oldEvery, newEvery, runs] = process.argv.slice(2).map(Number)
const text = (n, every) => Array.from({ length: n }, (_, k) => (k % every === 0 ? 'changed ' + k : 'line ' + k)).join('\\n')
const a = text(lines, oldEvery)
const b = text(lines, newEvery)
globalThis.gc()
const before = process.resourceUsage().maxRSS
const heapBefore = process.memoryUsage()
let kept = foldUnchanged(diffLines(a, b))
const peakKb = process.resourceUsage().maxRSS - before
const heapAfter = process.memoryUsage()
const resultKb = (heapAfter.heapUsed + heapAfter.arrayBuffers - heapBefore.heapUsed - heapBefore.arrayBuffers) / 1024
const times = []
for (let r = 0; r < runs; r++) {
  const t0 = performance.now()
  kept = foldUnchanged(diffLines(a, b))
  times.push(performance.now() - t0)
}
times.sort((x, y) => x - y)
console.log(JSON.stringify({ entries: kept.length, peakKb, resultKb, median: times[times.length >> 1], max: times.at(-1) }))
`
writeFileSync(path.join(work, 'case.mjs'), child)

const cases = [
  ['two 20,000-line files (above the cap: plain listing)', 20_000],
  ['2,000 against 2,000 lines (full comparison at the cap)', 2_000],
]
try {
  for (const [name, lines] of cases) {
    const out = execFileSync(process.execPath, ['--expose-gc', path.join(work, 'case.mjs'), String(lines), '50', '70', String(runs)], {
      encoding: 'utf8',
    })
    const r = JSON.parse(out)
    const mb = (kb) => (kb / 1024).toFixed(1)
    console.log(
      `${name}: median ${r.median.toFixed(1)} ms, slowest ${r.max.toFixed(1)} ms of ${runs} (target 200 ms); ` +
        `peak memory +${mb(r.peakKb)} MB resident, result ${mb(r.resultKb)} MB; ${r.entries} entries`,
    )
  }
} finally {
  rmSync(work, { recursive: true, force: true })
}
