// Syntax highlighting for tool arguments and outputs: one highlighter per page, created on first use
// from a separately loaded chunk, with the two house themes. Any failure yields [] (plain text).
import type { GrammarState, HighlighterCore, LanguageRegistration, ThemeRegistration } from 'shiki/core'

export interface Token {
  content: string
  color: string
}

type LangModule = { default: LanguageRegistration[] }
type LangLoader = () => Promise<LangModule>

const CORE_LANGS: Record<string, LangLoader> = {
  typescript: () => import('shiki/langs/typescript.mjs'),
  tsx: () => import('shiki/langs/tsx.mjs'),
  javascript: () => import('shiki/langs/javascript.mjs'),
  jsx: () => import('shiki/langs/jsx.mjs'),
  python: () => import('shiki/langs/python.mjs'),
  json: () => import('shiki/langs/json.mjs'),
  html: () => import('shiki/langs/html.mjs'),
  css: () => import('shiki/langs/css.mjs'),
}

// Fetched one by one when first needed.
const EXTRA_LANGS: Record<string, LangLoader> = {
  shellscript: () => import('shiki/langs/shellscript.mjs'),
  sql: () => import('shiki/langs/sql.mjs'),
  yaml: () => import('shiki/langs/yaml.mjs'),
  markdown: () => import('shiki/langs/markdown.mjs'),
  rust: () => import('shiki/langs/rust.mjs'),
  go: () => import('shiki/langs/go.mjs'),
  java: () => import('shiki/langs/java.mjs'),
  c: () => import('shiki/langs/c.mjs'),
  cpp: () => import('shiki/langs/cpp.mjs'),
  diff: () => import('shiki/langs/diff.mjs'),
  toml: () => import('shiki/langs/toml.mjs'),
  xml: () => import('shiki/langs/xml.mjs'),
  dockerfile: () => import('shiki/langs/dockerfile.mjs'),
}

const SCOPES: [string[], string, string][] = [
  [['comment', 'punctuation.definition.comment'], '#546e7a', '#90a4ae'],
  [['keyword', 'storage.type', 'storage.modifier'], '#c792ea', '#7c4dff'],
  [['constant.numeric', 'constant.character'], '#f78c6c', '#f76d47'],
  [['constant.language'], '#ff5370', '#e53935'],
  [['string', 'string.quoted'], '#c3e88d', '#91b859'],
  [['string.regexp'], '#89ddff', '#39adb5'],
  [['entity.name.function', 'support.function', 'meta.function-call'], '#82aaff', '#6182b8'],
  [['entity.name.type', 'support.type', 'support.class'], '#ffcb6b', '#e2931d'],
  [['entity.name.tag'], '#f07178', '#e53935'],
  [['entity.other.attribute-name'], '#c792ea', '#7c4dff'],
  [['variable.other.property', 'support.variable.property', 'meta.object-literal.key'], '#f07178', '#e53935'],
  [['variable', 'variable.other'], '#eeffff', '#546e7a'],
  [['punctuation', 'meta.brace', 'meta.delimiter'], '#89ddff', '#39adb5'],
  [['keyword.operator', 'keyword.operator.assignment'], '#89ddff', '#39adb5'],
  [['entity.name.class', 'entity.name.type.class'], '#ffcb6b', '#e2931d'],
  [['meta.decorator', 'punctuation.decorator'], '#82aaff', '#6182b8'],
  [['markup.heading'], '#c792ea', '#7c4dff'],
  [['markup.underline.link'], '#82aaff', '#6182b8'],
]

function theme(name: string, type: 'dark' | 'light', bg: string, fg: string, column: 1 | 2): ThemeRegistration {
  return {
    name,
    type,
    bg,
    fg,
    colors: { 'editor.background': bg, 'editor.foreground': fg },
    settings: [{ settings: { foreground: fg, background: bg } }, ...SCOPES.map((s) => ({ scope: s[0], settings: { foreground: s[column] } }))],
  }
}

export const DARK_THEME = 'wyk-material'
export const LIGHT_THEME = 'wyk-material-light'
export const themes = [theme(DARK_THEME, 'dark', '#0a0a0a', '#eeffff', 1), theme(LIGHT_THEME, 'light', '#fafafa', '#546e7a', 2)]

let creation: Promise<HighlighterCore> | null = null
// Languages attempted (loaded or failed), each by its one loading; later callers wait for the same.
const attempted = new Map<string, Promise<void>>()

async function create(): Promise<HighlighterCore> {
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }] = await Promise.all([import('shiki/core'), import('shiki/engine/javascript')])
  const langs = await Promise.all(Object.values(CORE_LANGS).map((load) => load().then((m) => m.default)))
  return createHighlighterCore({ themes, langs: langs.flat(), engine: createJavaScriptRegexEngine({ forgiving: true }) })
}

/** The page's highlighter, created once; a failed creation is retried on the next call. */
export function getHighlighter(): Promise<HighlighterCore> {
  if (!creation) {
    creation = create()
    creation.catch(() => {
      creation = null
    })
  }
  return creation
}

export const currentTheme = () => (typeof document !== 'undefined' && document.documentElement.classList.contains('dark') ? DARK_THEME : LIGHT_THEME)

// Tokenizing runs in slices of at most SLICE_MS, each in its own task, so that many blocks highlighted
// at once never make one long task on the page's thread.
const SLICE_MS = 8
const LINES_PER_PIECE = 40
// Longer lines are left uncoloured (a minified file would tokenize for seconds).
const MAX_LINE = 2000
let sliceStart = -Infinity
let yielding: Promise<void> | null = null
const macrotask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/** Runs `work` in the current slice, or in a fresh task once the slice is used up. */
async function sliced<T>(work: () => T): Promise<T> {
  while (performance.now() - sliceStart >= SLICE_MS) {
    if (!yielding) {
      yielding = macrotask().then(() => {
        yielding = null
        sliceStart = performance.now()
      })
    }
    await yielding
  }
  return work()
}

/** Token lines of `code` in `lang`, or [] when it cannot be highlighted. */
export async function highlightCode(code: string, lang: string): Promise<Token[][]> {
  if (lang === 'text') return []
  try {
    const hl = await getHighlighter()
    if (!hl.getLoadedLanguages().includes(lang)) {
      let loading = attempted.get(lang)
      if (!loading) {
        const loader = EXTRA_LANGS[lang]
        // a language that fails to load stays attempted and is never tried again
        loading = loader ? loader().then((m) => hl.loadLanguage(...m.default)).catch(() => undefined) : Promise.resolve()
        attempted.set(lang, loading)
      }
      await loading
    }
    if (!hl.getLoadedLanguages().includes(lang)) return []
    // A long text is tokenized a few lines at a time, each piece in a slice, carrying the grammar's
    // state from one piece to the next, so one large output never makes one long task either.
    const theme = currentTheme()
    const lines = code.split('\n')
    const out: Token[][] = []
    let grammarState: GrammarState | undefined
    for (let at = 0; at < lines.length; at += LINES_PER_PIECE) {
      const piece = lines.slice(at, at + LINES_PER_PIECE).join('\n')
      const tokens = await sliced(() => hl.codeToTokensBase(piece, { lang, theme, grammarState, tokenizeMaxLineLength: MAX_LINE }))
      grammarState = hl.getLastGrammarState(tokens)
      for (const line of tokens) out.push(line.map((t) => ({ content: t.content, color: t.color ?? '' })))
    }
    return out
  } catch {
    return []
  }
}

export function resetHighlighterForTests(): void {
  creation = null
  attempted.clear()
}
