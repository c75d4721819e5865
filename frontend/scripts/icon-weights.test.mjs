import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { askingForDroppedWeights, dropWeights } from './icon-weights.mjs'

const require = createRequire(import.meta.url)
const defs = join(dirname(require.resolve('@phosphor-icons/react')), 'defs')

describe('icon weights', () => {
  it('drops thin and light from a real icon module and keeps the other four', () => {
    const code = readFileSync(join(defs, 'Gear.es.js'), 'utf8')
    const out = dropWeights(code)
    expect(out.length).toBeLessThan(code.length * 0.8)
    // still a map of the kept weights: run its body with a stand-in element factory
    const body = out
      .replace(/^import \* as (\w+) from "react";$/m, 'const $1 = { createElement: (type, props, ...children) => ({ type, props, children }), Fragment: "f" };')
      .replace(/^export \{[\s\S]*$/m, '')
    const name = /^const (\w+) = \/\* @__PURE__ \*\/ new Map/m.exec(body)?.[1]
    const weights = new Function(`${body}; return ${name}`)()
    expect([...weights.keys()].sort()).toEqual(['bold', 'duotone', 'fill', 'regular'])
  })

  it('refuses a module of another layout rather than bundling it half-cut', () => {
    expect(() => dropWeights('export default new Map([["thin", 1]])', 'odd.js')).toThrow(/odd\.js: expected to drop 2/)
  })

  it('finds the sources that ask for a dropped weight', () => {
    const dir = mkdtempSync(join(tmpdir(), 'src-'))
    mkdirSync(join(dir, 'a'))
    writeFileSync(join(dir, 'a', 'ok.tsx'), '<Gear weight="fill" /> <Gear weight={on ? "fill" : "duotone"} />')
    writeFileSync(join(dir, 'a', 'thin.tsx'), '<Gear weight="thin" />')
    writeFileSync(join(dir, 'light.ts'), "icon({ weight: 'x' }); <X weight={'light'} />")
    expect(askingForDroppedWeights(dir).map((p) => p.slice(dir.length + 1)).sort()).toEqual(['a/thin.tsx', 'light.ts'])
  })
})
