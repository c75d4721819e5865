import { render, waitFor } from '@testing-library/react'
import { createElement } from 'react'
import { createHighlightClient, resetHighlighterForTests, type WorkerPort } from './highlight'
import { answer, colourRuns, getHighlighter, resetHighlighterForTests as resetTokenizer, tokenize, type HighlightAnswer, type HighlightRequest } from './tokenize'
import { ToolOutputView } from './ToolViews'

const LIGHT = 'wyk-material-light'
const DARK = 'wyk-material'
const colourOf = (lines: { content: string; color: string }[][], text: string) => lines.flat().find((t) => t.content.includes(text))?.color.toLowerCase()

describe('colour runs', () => {
  const t = (content: string, color?: string) => ({ content, color })
  it.each([
    ['joins neighbours of one colour', [t('a', '#1'), t('b', '#1'), t('c', '#2')], [t('ab', '#1'), t('c', '#2')]],
    ['gives blanks to the run before', [t('a', '#1'), t('  ', '#fg'), t('b', '#1')], [t('a  b', '#1')]],
    ['gives leading blanks to the first run', [t('  ', '#fg'), t('a', '#1'), t(' ', '#fg'), t('b', '#2')], [t('  a ', '#1'), t('b', '#2')]],
    ['keeps a blank line as one run', [t('   ', '#fg')], [t('   ', '')]],
    ['keeps tokens without a colour uncoloured', [t('a'), t('b', '#1')], [t('a', ''), t('b', '#1')]],
    ['gives nothing for an empty line', [], []],
  ])('%s', (_, line, want) => {
    expect(colourRuns(line)).toEqual(want.map((w) => ({ content: w.content, color: w.color ?? '' })))
  })
})

describe('tokenize', () => {
  beforeEach(() => resetTokenizer())
  afterEach(() => vi.restoreAllMocks())

  it('colours with the theme asked for and leaves "text" plain', async () => {
    expect(colourOf(await tokenize('{"a": "b"}', 'json', LIGHT), 'b')).toBe('#91b859')
    expect(colourOf(await tokenize('{"a": "b"}', 'json', DARK), 'b')).toBe('#c3e88d')
    expect(await tokenize('anything', 'text', LIGHT)).toEqual([])
  })

  it('tries a language that fails to load only once, and unknown ones yield plain text', async () => {
    const hl = await getHighlighter()
    const load = vi.spyOn(hl, 'loadLanguage').mockRejectedValue(new Error('offline'))
    expect(await tokenize('a: 1', 'yaml', LIGHT)).toEqual([])
    expect(await tokenize('a: 1', 'yaml', LIGHT)).toEqual([])
    expect(load).toHaveBeenCalledTimes(1)
    expect(await tokenize('x', 'klingon', LIGHT)).toEqual([])
  })

  it('loads an extra language on first need, once for blocks asking together', async () => {
    const all = await Promise.all(Array.from({ length: 5 }, (_, i) => tokenize(`SELECT ${i} FROM t`, 'sql', LIGHT)))
    expect(all.map((lines) => colourOf(lines, 'SELECT'))).toEqual(Array(5).fill('#7c4dff'))
  })

  it('keeps every line of a long text in pieces and carries a comment opened early across them', async () => {
    const code = ['/* a long comment', ...Array.from({ length: 100 }, (_, i) => `line ${i}`), '*/', 'const x = 1'].join('\n')
    const pieces: number[] = []
    const lines = await tokenize(code, 'typescript', LIGHT, (work) => {
      pieces.push(pieces.length)
      return Promise.resolve(work())
    })
    expect(pieces.length).toBeGreaterThan(1)
    expect(lines).toHaveLength(103)
    expect(lines[90].map((t) => t.color.toLowerCase())).toEqual(['#90a4ae'])
    expect(colourOf([lines[102]], 'const')).toBe('#7c4dff')
  })
})

/**
 * A worker on a real message channel running the worker's side of the protocol; `hold` keeps its
 * answers until `release` sends them in reverse order.
 */
function channelWorker(kind: 'answers' | 'refused' | 'fails', hold = false) {
  const seen: HighlightRequest[] = []
  const held: HighlightAnswer[] = []
  const channel = new MessageChannel()
  const port: WorkerPort = {
    onmessage: null,
    onerror: null,
    postMessage: (req) => channel.port1.postMessage(req),
    terminate: vi.fn(() => channel.port1.close()),
  }
  channel.port1.onmessage = (e: MessageEvent<HighlightAnswer>) => port.onmessage?.(e)
  channel.port2.onmessage = (e: MessageEvent<HighlightRequest>) => {
    seen.push(e.data)
    if (kind === 'answers') void answer(e.data).then((a) => (hold ? held.push(a) : channel.port2.postMessage(a)))
  }
  const spawn = vi.fn(() => {
    if (kind === 'refused') throw new DOMException('refused by the page policy', 'SecurityError')
    return port
  })
  const release = () => held.reverse().forEach((a) => channel.port2.postMessage(a))
  const close = () => {
    channel.port1.close()
    channel.port2.close()
  }
  return { spawn, port, seen, release, close }
}

const until = async (ok: () => boolean) => {
  while (!ok()) await new Promise((r) => setTimeout(r, 5))
}

describe('highlight client', () => {
  beforeEach(() => resetTokenizer())

  it.each([
    { kind: 'answers' as const, by: 'worker', onPage: 0 },
    { kind: 'refused' as const, by: 'page', onPage: 3 },
    { kind: 'fails' as const, by: 'page', onPage: 3 },
  ])('highlights when the worker $kind (by the $by), starting it at most once', async ({ kind, by, onPage }) => {
    const w = channelWorker(kind)
    const page = vi.fn(tokenize)
    const client = createHighlightClient(w.spawn, page)
    const first = [client.highlight('{"a": "b"}', 'json', LIGHT), client.highlight('SELECT 1', 'sql', LIGHT)]
    if (kind === 'fails') {
      await until(() => w.seen.length === 2)
      w.port.onerror?.(new ErrorEvent('error'))
      expect(w.port.terminate).toHaveBeenCalled()
    }
    const [json, sql] = await Promise.all(first)
    const later = await client.highlight('[1, 2]', 'json', LIGHT)
    expect([json.by, sql.by, later.by]).toEqual([by, by, by])
    expect(colourOf(json.lines, 'b')).toBe('#91b859')
    expect(colourOf(sql.lines, 'SELECT')).toBe('#7c4dff')
    expect(colourOf(later.lines, '1')).toBe('#f76d47')
    expect(w.spawn).toHaveBeenCalledTimes(1)
    expect(page).toHaveBeenCalledTimes(onPage)
    w.close()
  })

  it('gives each answer to its own request when they come back out of order', async () => {
    const w = channelWorker('answers', true)
    const client = createHighlightClient(w.spawn, tokenize)
    const asked = ['{"a": 1}', '{"b": "two"}', '{"c": null}'].map((code) => client.highlight(code, 'json', LIGHT))
    await until(() => w.seen.length === 3)
    await new Promise((r) => setTimeout(r, 50))
    w.release()
    const got = await Promise.all(asked)
    expect(got.map((h) => h.lines.flat().map((t) => t.content).join(''))).toEqual(['{"a": 1}', '{"b": "two"}', '{"c": null}'])
    w.close()
  })

  it('tokenizes a text once per language and theme, and knows the result at once afterwards', async () => {
    const w = channelWorker('answers')
    const client = createHighlightClient(w.spawn, tokenize)
    expect(client.peek('x = 1', 'python', LIGHT)).toBeUndefined()
    const [a, b] = await Promise.all([client.highlight('x = 1', 'python', LIGHT), client.highlight('x = 1', 'python', LIGHT)])
    expect(b).toBe(a)
    expect(await client.highlight('x = 1', 'python', LIGHT)).toBe(a)
    expect(client.peek('x = 1', 'python', LIGHT)).toBe(a)
    await client.highlight('x = 1', 'python', DARK)
    await client.highlight('x = 1', 'javascript', LIGHT)
    expect(w.seen.map((r) => `${r.lang} ${r.theme}`)).toEqual([`python ${LIGHT}`, `python ${DARK}`, `javascript ${LIGHT}`])
    expect(await client.highlight('plain', 'text', LIGHT)).toEqual({ lines: [], by: 'page' })
    expect(w.seen).toHaveLength(3)
    w.close()
  })
})

describe('tool output highlighting', () => {
  it('shows an output highlighted before at once when it is shown again', async () => {
    resetHighlighterForTests()
    const output = '{"name": "site", "count": 42}'
    const shown = () => render(createElement(ToolOutputView, { output, toolName: 'read_file', isError: false })).container.querySelector('[data-slot="tool-output"]')!
    const first = shown()
    expect(first.hasAttribute('data-highlighted')).toBe(false)
    await waitFor(() => expect(first.getAttribute('data-highlighted')).toBe('page'))
    // a remounted block (a list window scrolled back to it) shows its colours in its first render
    const again = shown()
    expect(again.getAttribute('data-highlighted')).toBe('page')
    expect(again.querySelector('span[style*="color"]')).not.toBeNull()
  })
})
