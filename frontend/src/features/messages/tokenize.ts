// The highlighter itself: shiki with the two house themes and our languages, created once per thread
// on first use, and the tokenizer that the highlight worker (and the page, when no worker can start) runs.
import type { GrammarState, HighlighterCore, LanguageRegistration, ThemeRegistration } from 'shiki/core'

export interface Token {
  content: string
  color: string
}

/** What the page asks the highlight worker: one text, keyed by `id`. */
export interface HighlightRequest {
  id: number
  code: string
  lang: string
  theme: string
}

/** The worker's answer to request `id`: token lines, [] when the text stays plain. */
export interface HighlightAnswer {
  id: number
  lines: Token[][]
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
const themes = [theme(DARK_THEME, 'dark', '#0a0a0a', '#eeffff', 1), theme(LIGHT_THEME, 'light', '#fafafa', '#546e7a', 2)]

let creation: Promise<HighlighterCore> | null = null
// Languages attempted (loaded or failed), each by its one loading; later callers wait for the same.
const attempted = new Map<string, Promise<void>>()

async function create(): Promise<HighlighterCore> {
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }] = await Promise.all([import('shiki/core'), import('shiki/engine/javascript')])
  const langs = await Promise.all(Object.values(CORE_LANGS).map((load) => load().then((m) => m.default)))
  return createHighlighterCore({ themes, langs: langs.flat(), engine: createJavaScriptRegexEngine({ forgiving: true }) })
}

/** This thread's highlighter, created once; a failed creation is retried on the next call. */
export function getHighlighter(): Promise<HighlighterCore> {
  if (!creation) {
    creation = create()
    creation.catch(() => {
      creation = null
    })
  }
  return creation
}

// A long text is tokenized a few lines at a time, carrying the grammar's state from one piece to the
// next, so that a caller on the page's thread can give each piece its own slice of time.
const LINES_PER_PIECE = 40
// Longer lines are left uncoloured (a minified file would tokenize for seconds).
const MAX_LINE = 2000

/** Runs one piece of tokenizing work; the page's thread passes one that yields between slices. */
export type Step = <T>(work: () => T) => Promise<T>
const direct: Step = (work) => Promise.resolve(work())

/** Token lines of `code` in `lang` with theme `themeName`, or [] when it cannot be highlighted. */
export async function tokenize(code: string, lang: string, themeName: string, step: Step = direct): Promise<Token[][]> {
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
    const lines = code.split('\n')
    const out: Token[][] = []
    let grammarState: GrammarState | undefined
    for (let at = 0; at < lines.length; at += LINES_PER_PIECE) {
      const piece = lines.slice(at, at + LINES_PER_PIECE).join('\n')
      const tokens = await step(() => hl.codeToTokensBase(piece, { lang, theme: themeName, grammarState, tokenizeMaxLineLength: MAX_LINE }))
      grammarState = hl.getLastGrammarState(tokens)
      for (const line of tokens) out.push(colourRuns(line))
    }
    return out
  } catch {
    return []
  }
}

/**
 * A line's tokens as coloured runs: neighbours of one colour joined, and blank tokens (whose colour
 * never shows) joined to a neighbour, so that a line needs as few elements as it has colour changes.
 */
export function colourRuns(line: readonly { content: string; color?: string }[]): Token[] {
  const out: Token[] = []
  let blank = ''
  for (const t of line) {
    const last = out[out.length - 1]
    if (t.content.trim() === '') {
      if (last) last.content += t.content
      else blank += t.content
    } else if (last && last.color === (t.color ?? '')) {
      last.content += t.content
    } else {
      out.push({ content: blank + t.content, color: t.color ?? '' })
      blank = ''
    }
  }
  if (blank) out.push({ content: blank, color: '' })
  return out
}

/** The worker's side of the protocol: one request in, its answer out. */
export async function answer(req: HighlightRequest): Promise<HighlightAnswer> {
  return { id: req.id, lines: await tokenize(req.code, req.lang, req.theme) }
}

export function resetHighlighterForTests(): void {
  creation = null
  attempted.clear()
}
