#!/usr/bin/env node
// Runs the test files of one end-to-end layer in parallel shards and prints each file's output whole.
//
//   node scripts/shards.mjs browser|desktop [--jobs N] [--times FILE] [file...]
//
// Each file runs in a process of its own inside a private network namespace (the backend's port 18741 is
// fixed), the desktop files also on an Xvfb display and in a D-Bus session of their own; the files of one shard
// share a home folder of their own. Files that play sound through the test sound server run one at a time.
// Where namespaces are not allowed, the whole layer runs in one process, file after file.
// The sound files start first, then the longest, by the durations of the last run kept in FILE (by size when unknown).
// WYK_TEST_JOBS or --jobs sets the number of shards (by default from the machine's cores).
import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const isolated = path.join(root, 'scripts', 'isolated.sh')

const layers = {
  browser: {
    title: 'Browser',
    cwd: path.join(root, 'frontend'),
    files: () => fs.readdirSync(path.join(root, 'frontend', 'e2e')).filter((f) => f.endsWith('.spec.ts')).map((f) => `e2e/${f}`),
    // each run has an output folder of its own: a run empties its folder when it starts
    command: (files, label) => ['node_modules/.bin/playwright', 'test', '--reporter=list', `--output=test-results/${label}`, ...files],
    display: false,
    count: countPlaywright,
    // Chromium and the stand-in of one file take about one core.
    cores: 1,
  },
  desktop: {
    title: 'Desktop',
    cwd: path.join(root, 'tests', 'desktop'),
    files: () => fs.readdirSync(path.join(root, 'tests', 'desktop')).filter((f) => f.endsWith('.test.mjs')),
    command: (files) => ['node', '--test', '--test-concurrency=1', '--test-reporter=spec', ...files],
    display: true,
    count: countNodeTest,
    // The shell with its web processes, the driver and the stand-in of one file take about two cores.
    cores: 2,
  },
}

const stem = (file) => path.basename(file).replace(/\.(spec\.ts|test\.mjs)$/, '')
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`

function usage(message) {
  if (message) console.error(message)
  console.error('usage: node scripts/shards.mjs browser|desktop [--jobs N] [--times FILE] [file...]')
  process.exit(2)
}

const argv = process.argv.slice(2)
const layer = layers[argv.shift()]
if (!layer) usage()
let jobs = Number(process.env.WYK_TEST_JOBS || 0)
let timesFile = ''
const named = []
while (argv.length) {
  const a = argv.shift()
  if (a === '--jobs') jobs = Number(argv.shift())
  else if (a === '--times') timesFile = path.resolve(argv.shift() ?? '')
  else if (a.startsWith('-')) usage(`unknown option ${a}`)
  else named.push(a)
}
if (!Number.isInteger(jobs) || jobs < 0) usage('--jobs takes a whole number')

const files = named.length ? named : layer.files().sort()
if (!files.length) usage('no test files')
const netOk = spawnSync(isolated, ['--can-net']).status === 0
if (!jobs) jobs = Math.max(1, Math.floor(os.availableParallelism() / layer.cores))
jobs = netOk ? Math.min(jobs, files.length) : 1

let times = {}
try {
  times = JSON.parse(fs.readFileSync(timesFile, 'utf8'))
} catch {
  times = {}
}
const weight = (f) => times[f] ?? fs.statSync(path.join(layer.cwd, f)).size / 100
// Sound through the test server plays in real time: a starved source fails the test, so one at a time.
const playsSound = (f) => /startPulse|pulse-test-server/.test(fs.readFileSync(path.join(layer.cwd, f), 'utf8'))
// The sound files, one after another, are the longest chain: they go first.
const queue = files
  .map((file) => ({ file, sound: playsSound(file) }))
  .sort((a, b) => Number(b.sound) - Number(a.sound) || weight(b.file) - weight(a.file))
let soundPlaying = false

const logDir = fs.mkdtempSync(path.join(os.tmpdir(), `wyk-${layer.title.toLowerCase()}-logs-`))
const started = Date.now()
console.log(
  netOk
    ? `${layer.title} end-to-end: ${files.length} files in ${jobs} shard${jobs > 1 ? 's' : ''}, each file in a private network namespace; logs in ${logDir}`
    : `${layer.title} end-to-end: network namespaces are not allowed here, so the ${files.length} files run one after another; logs in ${logDir}`,
)

const children = new Set()
const results = []

// Runs files in one process; resolves when it ended, its output printed as one block.
function run(shard, home, runFiles) {
  const label = runFiles.length === 1 ? stem(runFiles[0]) : 'all'
  const name = runFiles.length === 1 ? runFiles[0] : `${runFiles.length} files`
  return new Promise((resolve) => {
    const flags = [...(netOk ? ['--net'] : []), ...(layer.display ? ['--display'] : [])]
    const env = { ...process.env, FORCE_COLOR: '0' }
    if (home) Object.assign(env, { HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') })
    // detached: a process group of its own, so that an interruption ends all it started
    const child = spawn(isolated, [...flags, '--', ...layer.command(runFiles, label)], {
      cwd: layer.cwd,
      env,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    children.add(child)
    const log = path.join(logDir, `${label}.log`)
    const out = fs.createWriteStream(log)
    const chunks = []
    // one shard alone prints as it goes; shards print each file whole when it ends
    const live = jobs === 1
    const keep = (d) => {
      chunks.push(d)
      out.write(d)
      if (live) process.stdout.write(d)
    }
    child.stdout.on('data', keep)
    child.stderr.on('data', keep)
    const t0 = Date.now()
    console.log(`[shard ${shard}] ${name} started`)
    child.on('close', (code, signal) => {
      children.delete(child)
      out.end()
      const text = Buffer.concat(chunks).toString('utf8')
      const ms = Date.now() - t0
      const counts = layer.count(text)
      const ok = code === 0 && counts.failed === 0
      const status = ok ? 'passed' : `FAILED (${signal ?? `exit ${code}`})`
      if (live) console.log(`──── ${name} ${status} in ${seconds(ms)} ────`)
      else {
        console.log(`\n──── ${name} [shard ${shard}] ${status} in ${seconds(ms)} ────`)
        process.stdout.write(tidy(text))
        console.log(`──── end of ${name} ────`)
      }
      results.push({ name, shard, ok, ms, log, counts, failures: failedTests(text) })
      resolve()
    })
  })
}

// dbus-daemon's notes on limits it may not raise say nothing about the test
function tidy(text) {
  const s = text
    .split('\n')
    .filter((l) => !/^dbus-daemon\[\d+\]|SpiRegistry/.test(l))
    .join('\n')
  return s === '' || s.endsWith('\n') ? s : `${s}\n`
}

function countNodeTest(text) {
  const n = (word) => Number((text.match(new RegExp(`^[ℹ#] ${word} (\\d+)$`, 'm')) ?? [])[1] ?? 0)
  return { passed: n('pass'), failed: n('fail') + n('cancelled'), skipped: n('skipped') + n('todo') }
}

function countPlaywright(text) {
  const n = (word) => Number((text.match(new RegExp(`^\\s+(\\d+) ${word}\\b`, 'm')) ?? [])[1] ?? 0)
  return { passed: n('passed'), failed: n('failed') + n('flaky') + n('interrupted'), skipped: n('skipped') + n('did not run') }
}

// The failed tests' lines, as the reporters mark them.
function failedTests(text) {
  const marked = text.split('\n').filter((l) => /^\s*[✖✘]\s/.test(l) && !/^\s*✖ failing tests:/.test(l))
  return [...new Set(marked.map((l) => l.trim()))]
}

// The next file this shard may start: none that plays sound while another does.
function next() {
  const i = queue.findIndex((q) => !(q.sound && soundPlaying))
  return i < 0 ? null : queue.splice(i, 1)[0]
}

const waiting = new Set()
function wakeAll() {
  for (const wake of waiting) wake()
  waiting.clear()
}

async function shard(n) {
  const home = jobs > 1 ? fs.mkdtempSync(path.join(os.tmpdir(), 'wyk-shard-home-')) : ''
  if (home) {
    // the user's git identity, which the commits that tests make need
    const gitconfig = path.join(os.homedir(), '.gitconfig')
    if (fs.existsSync(gitconfig)) fs.copyFileSync(gitconfig, path.join(home, '.gitconfig'))
  }
  try {
    while (queue.length) {
      const item = next()
      if (!item) {
        // only sound files are left and one is playing: wait for a file to end
        await new Promise((r) => waiting.add(r))
        continue
      }
      if (item.sound) soundPlaying = true
      await run(n, home, [item.file])
      if (item.sound) soundPlaying = false
      wakeAll()
    }
  } finally {
    if (home) fs.rmSync(home, { recursive: true, force: true })
  }
}

function stopAll(signal) {
  for (const child of children) {
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      // already gone
    }
  }
  process.exit(signal === 'SIGINT' ? 130 : 143)
}
process.on('SIGINT', () => stopAll('SIGINT'))
process.on('SIGTERM', () => stopAll('SIGTERM'))

if (netOk) await Promise.all(Array.from({ length: jobs }, (_, i) => shard(i + 1)))
else await run(1, '', queue.map((q) => q.file))

if (timesFile && netOk) {
  const kept = { ...times }
  for (const r of results) kept[r.name] = Math.round(r.ms / 100) / 10
  try {
    fs.mkdirSync(path.dirname(timesFile), { recursive: true })
    fs.writeFileSync(timesFile, `${JSON.stringify(kept, null, 1)}\n`)
  } catch {
    // only an ordering hint
  }
}

const total = { passed: 0, failed: 0, skipped: 0 }
for (const r of results) for (const k of Object.keys(total)) total[k] += r.counts[k]
const bad = results.filter((r) => !r.ok)
console.log(`\n${layer.title} end-to-end: ${files.length} files in ${seconds(Date.now() - started)} (${jobs} shard${jobs > 1 ? 's' : ''}); by file:`)
for (const r of [...results].sort((a, b) => b.ms - a.ms)) console.log(`  ${seconds(r.ms).padStart(8)}  ${r.ok ? 'ok    ' : 'FAILED'}  ${r.name}`)
if (bad.length) {
  console.log('\nFailed (the output is above, under each name, and in the log):')
  for (const r of bad) {
    console.log(`  ${r.name} [shard ${r.shard}]: ${r.log}`)
    for (const t of r.failures) console.log(`      ${t}`)
  }
  // a run that failed without a failed test (it did not start, or ended early) counts as one failure
  total.failed = Math.max(total.failed, bad.length)
}
console.log(`${layer.title}: ${total.passed} passed, ${total.failed} failed${total.skipped ? `, ${total.skipped} skipped` : ''}`)
process.exit(bad.length ? 1 : 0)
