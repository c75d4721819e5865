import { getHighlighter, highlightCode, resetHighlighterForTests } from './highlight'

describe('highlightCode', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    document.documentElement.classList.remove('dark')
  })

  it('colours JSON with the theme of the moment and leaves "text" plain', async () => {
    resetHighlighterForTests()
    const light = await highlightCode('{"a": "b"}', 'json')
    expect(light.flat().find((t) => t.content.includes('b'))?.color.toLowerCase()).toBe('#91b859')
    document.documentElement.classList.add('dark')
    const dark = await highlightCode('{"a": "b"}', 'json')
    expect(dark.flat().find((t) => t.content.includes('b'))?.color.toLowerCase()).toBe('#c3e88d')
    expect(await highlightCode('anything', 'text')).toEqual([])
  })

  it('tries a language that fails to load only once, and unknown ones yield plain text', async () => {
    resetHighlighterForTests()
    const hl = await getHighlighter()
    const load = vi.spyOn(hl, 'loadLanguage').mockRejectedValue(new Error('offline'))
    expect(await highlightCode('a: 1', 'yaml')).toEqual([])
    expect(await highlightCode('a: 1', 'yaml')).toEqual([])
    expect(load).toHaveBeenCalledTimes(1)
    expect(await highlightCode('x', 'klingon')).toEqual([])
  })

  it('loads an extra language on first need', async () => {
    resetHighlighterForTests()
    const lines = await highlightCode('SELECT 1 FROM t', 'sql')
    expect(lines.flat().some((t) => t.content.includes('SELECT') && t.color.toLowerCase() === '#7c4dff')).toBe(true)
  })
})

describe('highlightCode, a long text in pieces', () => {
  it('keeps every line and carries a comment opened early across the pieces', async () => {
    resetHighlighterForTests()
    const code = ['/* a long comment', ...Array.from({ length: 100 }, (_, i) => `line ${i}`), '*/', 'const x = 1'].join('\n')
    const lines = await highlightCode(code, 'typescript')
    expect(lines).toHaveLength(103)
    expect(lines[90].map((t) => t.color.toLowerCase())).toEqual(['#90a4ae'])
    expect(lines[102].find((t) => t.content === 'const')?.color.toLowerCase()).toBe('#7c4dff')
  })
})

describe('highlightCode, many blocks at once', () => {
  it('highlights every block of a language that is still loading', async () => {
    resetHighlighterForTests()
    const all = await Promise.all(Array.from({ length: 5 }, (_, i) => highlightCode(`SELECT ${i}`, 'sql')))
    expect(all.map((lines) => lines.length)).toEqual([1, 1, 1, 1, 1])
  })
})
