// Syntax highlighting for tool arguments and outputs. Tokenizing runs in one module worker per page,
// started on first use; each request carries an id and the worker answers it with the token lines.
// Where no worker can start (or it fails), the page tokenizes by itself in short slices between its
// other tasks. A text already highlighted with the same language and theme is never tokenized again.
import { DARK_THEME, LIGHT_THEME, tokenize, type HighlightAnswer, type HighlightRequest, type Step, type Token } from './tokenize'

export type { Token } from './tokenize'

export interface Highlighted {
  lines: Token[][]
  /** where the tokenizing ran */
  by: 'worker' | 'page'
}

/** What the client needs of its worker. */
export interface WorkerPort {
  onmessage: ((e: MessageEvent<HighlightAnswer>) => void) | null
  onerror: ((e: ErrorEvent) => void) | null
  postMessage(req: HighlightRequest): void
  terminate(): void
}

export type Tokenizer = (code: string, lang: string, theme: string) => Promise<Token[][]>

export interface HighlightClient {
  highlight(code: string, lang: string, theme: string): Promise<Highlighted>
  /** The finished result for this text, when there is one. */
  peek(code: string, lang: string, theme: string): Highlighted | undefined
}

// Results kept, by total length of their texts (oldest use dropped first).
const KEPT_CHARS = 2_000_000
const PLAIN: Highlighted = { lines: [], by: 'page' }

export function createHighlightClient(spawn: () => WorkerPort, onPage: Tokenizer): HighlightClient {
  // undefined: not started yet; null: none (it could not start, or it failed)
  let worker: WorkerPort | null | undefined
  let nextId = 1
  const pending = new Map<number, { req: HighlightRequest; resolve: (h: Highlighted | Promise<Highlighted>) => void }>()
  const kept = new Map<string, { size: number; promise: Promise<Highlighted>; value?: Highlighted }>()
  let keptChars = 0

  const onThisPage = (code: string, lang: string, theme: string) => onPage(code, lang, theme).then((lines): Highlighted => ({ lines, by: 'page' }))

  function giveUp() {
    const w = worker
    worker = null
    w?.terminate()
    const left = [...pending.values()]
    pending.clear()
    for (const p of left) p.resolve(onThisPage(p.req.code, p.req.lang, p.req.theme))
  }

  function start(): WorkerPort | null {
    try {
      const w = spawn()
      w.onmessage = (e) => {
        const p = pending.get(e.data.id)
        if (!p) return
        pending.delete(e.data.id)
        p.resolve({ lines: e.data.lines, by: 'worker' })
      }
      w.onerror = (e) => {
        e.preventDefault()
        if (worker === w) giveUp()
      }
      return w
    } catch {
      return null
    }
  }

  function run(code: string, lang: string, theme: string): Promise<Highlighted> {
    if (worker === undefined) worker = start()
    const w = worker
    if (!w) return onThisPage(code, lang, theme)
    return new Promise((resolve) => {
      const req = { id: nextId++, code, lang, theme }
      pending.set(req.id, { req, resolve })
      w.postMessage(req)
    })
  }

  const keyOf = (code: string, lang: string, theme: string) => `${theme}\u0000${lang}\u0000${code}`

  return {
    highlight(code, lang, theme) {
      if (lang === 'text') return Promise.resolve(PLAIN)
      const key = keyOf(code, lang, theme)
      const known = kept.get(key)
      if (known) {
        kept.delete(key)
        kept.set(key, known)
        return known.promise
      }
      const entry: { size: number; promise: Promise<Highlighted>; value?: Highlighted } = { size: code.length, promise: run(code, lang, theme) }
      void entry.promise.then((h) => {
        entry.value = h
      })
      kept.set(key, entry)
      keptChars += entry.size
      for (const [k, e] of kept) {
        if (keptChars <= KEPT_CHARS || k === key) break
        kept.delete(k)
        keptChars -= e.size
      }
      return entry.promise
    },
    peek(code, lang, theme) {
      return kept.get(keyOf(code, lang, theme))?.value
    },
  }
}

export const currentTheme = () => (typeof document !== 'undefined' && document.documentElement.classList.contains('dark') ? DARK_THEME : LIGHT_THEME)

// On the page's thread, tokenizing runs in slices of at most SLICE_MS, each in its own task, so that
// many blocks highlighted at once never make one long task.
const SLICE_MS = 8
let sliceStart = -Infinity
let yielding: Promise<void> | null = null
const macrotask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

const sliced: Step = async (work) => {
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

const tokenizeOnPage: Tokenizer = (code, lang, theme) => tokenize(code, lang, theme, sliced)
const spawnWorker = (): WorkerPort => new Worker(new URL('./highlight.worker.ts', import.meta.url), { type: 'module' })

let client = createHighlightClient(spawnWorker, tokenizeOnPage)

/** Token lines of `code` in `lang` with the theme of the moment; no lines when it stays plain. */
export const highlightCode = (code: string, lang: string): Promise<Highlighted> => client.highlight(code, lang, currentTheme())

export const peekHighlighted = (code: string, lang: string): Highlighted | undefined => client.peek(code, lang, currentTheme())

export function resetHighlighterForTests(): void {
  client = createHighlightClient(spawnWorker, tokenizeOnPage)
}
