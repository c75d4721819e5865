// Each icon module of @phosphor-icons/react carries its six weights; the interface draws only four.
// This build step drops the other two from every icon it bundles (about a third of the icons' size),
// and fails the build when a source asks for a dropped weight by name.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

export const DROPPED_WEIGHTS = ['thin', 'light']

const ICON_DEFS = /[\\/]@phosphor-icons[\\/]react[\\/]dist[\\/]defs[\\/][^\\/]+\.es\.js$/
const ENTRY = new RegExp(String.raw`\n  \[\n    "(?:${DROPPED_WEIGHTS.join('|')})",\n[\s\S]*?\n  \],?(?=\n)`, 'g')
const ASKED = new RegExp(String.raw`weight=\{?\s*["'\`](?:${DROPPED_WEIGHTS.join('|')})["'\`]`)

/** The icon module `code` without the dropped weights; throws when its layout is not the known one. */
export function dropWeights(code, id = 'icon') {
  let dropped = 0
  const out = code.replace(ENTRY, () => {
    dropped += 1
    return ''
  })
  if (dropped !== DROPPED_WEIGHTS.length) {
    throw new Error(`${id}: expected to drop ${DROPPED_WEIGHTS.length} icon weights, dropped ${dropped} (has the icon library's layout changed?)`)
  }
  return out
}

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) yield* sources(path)
    else if (/\.tsx?$/.test(entry.name)) yield path
  }
}

/** Sources under `dir` that name a dropped weight. */
export function askingForDroppedWeights(dir) {
  return [...sources(dir)].filter((path) => ASKED.test(readFileSync(path, 'utf8')))
}

/** Vite plugin: drops the weights at build time. */
export function iconWeights(srcDir) {
  return {
    name: 'wyk-icon-weights',
    apply: 'build',
    buildStart() {
      const asking = askingForDroppedWeights(srcDir)
      if (asking.length) this.error(`icon weights ${DROPPED_WEIGHTS.join(', ')} are not bundled; asked for in: ${asking.join(', ')}`)
    },
    transform(code, id) {
      return ICON_DEFS.test(id) ? { code: dropWeights(code, id), map: null } : null
    },
  }
}
