// Lint rules of the web interface: TypeScript, the rules of hooks, and the folder boundaries.
import { readdirSync } from 'node:fs'
import js from '@eslint/js'
import reactHooks from 'eslint-plugin-react-hooks'
import tseslint from 'typescript-eslint'

const features = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name)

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
    plugins: { 'react-hooks': reactHooks },
    rules: {
      // The classic rules of hooks; the compiler-only rules do not apply (no React Compiler here).
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // each area's texts.en.ts adds its sections to the texts' type with `interface Texts extends Own {}`
      '@typescript-eslint/no-empty-object-type': ['error', { allowInterfaces: 'with-single-extends' }],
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
    // Playwright reads a fixture's dependencies from its destructuring pattern, empty ones included.
    files: ['e2e/**/*.ts'],
    rules: { 'no-restricted-imports': 'off', 'no-empty-pattern': 'off' },
  },
)
