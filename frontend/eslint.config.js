// Lint rules of the web interface: TypeScript, the rules of hooks, the folder boundaries and no import circles.
import { readdirSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import js from '@eslint/js'
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript'
import importX from 'eslint-plugin-import-x'
import reactHooks from 'eslint-plugin-react-hooks'
import tseslint from 'typescript-eslint'

const features = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name)

const featuresDir = new URL('./src/features/', import.meta.url)
const isTest = (file) => /\.(test|bench)\.tsx?$/.test(file)
const areaImport = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"]@\/features\/([^/'"]+)/g

/** Which areas each area imports (its tests aside), read once from the sources. */
let areaGraph
function readAreaGraph() {
  if (areaGraph) return areaGraph
  areaGraph = new Map(features.map((name) => [name, new Set()]))
  for (const name of features) {
    const dir = new URL(`${name}/`, featuresDir)
    for (const file of readdirSync(dir, { recursive: true })) {
      if (!/\.tsx?$/.test(file) || isTest(file)) continue
      for (const [, other] of readFileSync(new URL(file, dir), 'utf8').matchAll(areaImport)) {
        if (other !== name && areaGraph.has(other)) areaGraph.get(name).add(other)
      }
    }
  }
  return areaGraph
}

/** The path of areas from `from` back to `to`, or nothing. */
function areaPath(graph, from, to) {
  const seen = new Set([from])
  const queue = [[from]]
  while (queue.length > 0) {
    const path = queue.shift()
    for (const next of graph.get(path.at(-1)) ?? []) {
      if (next === to) return [...path, to]
      if (!seen.has(next)) {
        seen.add(next)
        queue.push([...path, next])
      }
    }
  }
  return undefined
}

/**
 * Areas import each other one way only: an import of another area that leads back to this one is refused,
 * even when no single module closes the circle (which `import-x/no-cycle` sees).
 */
const noAreaCycle = {
  meta: { type: 'problem', schema: [], messages: { cycle: 'Areas in a circle: {{path}}. Move what both need below them.' } },
  create(context) {
    const area = /[\\/]src[\\/]features[\\/]([^\\/]+)[\\/]/.exec(context.filename)?.[1]
    if (!area || isTest(context.filename)) return {}
    const check = (node) => {
      const other = typeof node.source?.value === 'string' ? /^@\/features\/([^/]+)/.exec(node.source.value)?.[1] : undefined
      if (!other || other === area) return
      const back = areaPath(readAreaGraph(), other, area)
      if (back) context.report({ node, messageId: 'cycle', data: { path: [area, ...back].join(' → ') } })
    }
    return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check, ImportExpression: check }
  },
}

const noApp = { group: ['@/app', '@/app/*'], message: 'Only the app assembles the windows; nothing imports it.' }
// `motion` carries every animation feature into the chunk that uses it; `m` gets them from the window's LazyMotion.
const noFullMotion = {
  name: 'motion/react',
  importNames: ['motion'],
  message: "Use `m` (the window's LazyMotion loads the animation features after the first paint).",
}

/** Imports refused everywhere (the app, the full `motion`), with the layer's own `patterns`. */
const restrictImports = (...patterns) => ({
  'no-restricted-imports': ['error', { paths: [noFullMotion], patterns: [noApp, ...patterns] }],
})

/**
 * A feature reaches components/, lib/, i18n/ and its own folder; another feature only through its
 * index ('@/features/<name>'); never the app. Relative paths stay inside the feature.
 */
const featureBoundaries = features.map((name) => ({
  files: [`src/features/${name}/**/*.{ts,tsx}`],
  rules: restrictImports(
    {
      regex: `^@/features/(?!${name}/)[^/]+/`,
      message: "Another feature's internals: import what it offers from '@/features/<name>' (its index.ts).",
    },
    { regex: '^\\.\\./', message: "Leave the feature's folder through '@/...' paths." },
  ),
}))

export default tseslint.config(
  { ignores: ['dist', 'node_modules', 'test-results', 'playwright-report'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks, 'import-x': importX, areas: { rules: { 'no-cycle': noAreaCycle } } },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: fileURLToPath(new URL('./tsconfig.app.json', import.meta.url)) })],
    },
    rules: {
      // No module reaches itself again through its imports (type-only ones too), and no area another that
      // leads back to it.
      'import-x/no-cycle': ['error', { ignoreExternal: true, includeTypes: true }],
      'areas/no-cycle': 'error',
      // The classic rules of hooks; the compiler-only rules do not apply (no React Compiler here).
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // each area's texts.en.ts adds its sections to the texts' type with `interface Texts extends Own {}`
      '@typescript-eslint/no-empty-object-type': ['error', { allowInterfaces: 'with-single-extends' }],
      // A <style> element changes the document's style sheets each time it mounts or unmounts, and WebKit then
      // rebuilds its rules and restyles every element of the page (40-90 ms for a chat with a long agent run).
      // Tailwind's space-* and divide-* utilities select `:not(:last-child)`, which WebKit pays for with a whole
      // new layout of a child that stops being the last one.
      'no-restricted-syntax': ['error', {
        selector: "JSXOpeningElement[name.name='style']",
        message: 'Put the rules in a style sheet the module imports: a <style> element restyles the whole page whenever it comes or goes.',
      }, ...['Literal[value=', 'TemplateElement[value.raw='].map((node) => ({
        selector: `${node}/(^|[\\s:])(space|divide)-[xy](-|\\b)/]`,
        // they select `:not(:last-child)`: see `stack-*` in index.css
        message: 'Use stack-* (or an adjacent-sibling variant such as [&>*+*]:border-t): space-* and divide-* make WebKit lay a container out again whole when a child is appended.',
      }))],
    },
  },
  ...featureBoundaries,
  {
    // The shared layers sit below the features and the app.
    files: ['src/components/**/*.{ts,tsx}', 'src/lib/**/*.{ts,tsx}', 'src/i18n/**/*.{ts,tsx}'],
    rules: restrictImports(
      { group: ['@/features', '@/features/*'], message: 'Shared code does not depend on a feature.' },
      { regex: '^\\.\\./', message: "Reach other folders through '@/...' paths." },
    ),
  },
  {
    // Functions of a readable size in the sources (tests and benchmarks aside); blank lines and comments count.
    files: ['**/*.{ts,tsx,js,mjs,cjs}'],
    ignores: ['**/*.test.*', '**/*.bench.*', 'e2e/**', 'src/test/**'],
    rules: { 'max-lines-per-function': ['error', { max: 150 }] },
  },
  {
    // Playwright reads a fixture's dependencies from its destructuring pattern, empty ones included.
    files: ['e2e/**/*.ts'],
    rules: { 'no-restricted-imports': 'off', 'no-empty-pattern': 'off' },
  },
)
