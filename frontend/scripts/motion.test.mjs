// Endless motion in the page's sources moves in steps: WebKit then draws a frame per step instead of one per
// screen refresh, each of which costs the page's main thread some milliseconds however little moves.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const src = join(dirname(fileURLToPath(import.meta.url)), '..', 'src')
const files = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)]))
const sources = new Map(
  files(src)
    .filter((f) => /\.(css|tsx?)$/.test(f) && !/\.test\.tsx?$/.test(f))
    .map((f) => [f.slice(src.length + 1), readFileSync(f, 'utf8')]),
)

describe('endless animations', () => {
  it('step in the style sheets and in inline styles', () => {
    const smooth = []
    for (const [file, text] of sources) {
      const declarations = file.endsWith('.css') ? text.match(/(animation|--animate-[\w-]+)\s*:[^;]*;/g) ?? [] : text.match(/animation:\s*['`][^'`]*['`]/g) ?? []
      for (const d of declarations) if (/\binfinite\b/.test(d) && !/steps\(/.test(d)) smooth.push(`${file}: ${d}`)
    }
    expect(smooth).toEqual([])
  })

  it('step in every Tailwind animate-* utility the code uses', () => {
    const used = new Set([...sources.values()].flatMap((text) => text.match(/\banimate-(spin|pulse|ping|bounce)\b/g) ?? []))
    const theme = sources.get('index.css')
    expect(used.size).toBeGreaterThan(0)
    expect([...used].filter((u) => !new RegExp(`--${u}:[^;]*steps\\(`).test(theme))).toEqual([])
  })
})
