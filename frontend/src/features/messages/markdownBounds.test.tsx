import { screen } from '@testing-library/react'
import { renderWithApp } from '@/test/render'
import { MarkdownContent, BoundedMarkdown } from './markdown'
import { MARKDOWN_BOUNDS, parsableBlock, planBlocks, plainChunks } from './markdownBounds'

const deepList = (n: number) => Array.from({ length: n }, (_, i) => `${'  '.repeat(i)}- item ${i}`).join('\n')

// Each of these took the parser from minutes to forever; past the bounds they are shown as written.
const hostile = [
  ['20 KB of ">"', '>'.repeat(20_000) + ' deep'],
  ['a 1000-deep list', deepList(1000)],
  ['1000 list markers on one line', '- '.repeat(1000) + 'x'],
  ['a 3 MB line', 'word '.repeat(600_000)],
  ['a million short paragraphs', 'a\n\n'.repeat(1_000_000)],
  ['many emphasis delimiters', '_a_ '.repeat(10_000)],
  ['many brackets', '[a]'.repeat(5_000)],
  ['emphasis nested 4000 deep', '*'.repeat(4_000) + 'a' + '*'.repeat(4_000)],
] as const

describe('markdown bounds', () => {
  // Shown as written, only as much as the window can lay out at once; the rest is counted, not drawn.
  it.each(hostile)('%s is shown as plain text, unparsed', (_, text) => {
    const { container } = renderWithApp(<MarkdownContent content={text} />)
    const plain = [...container.querySelectorAll('[data-slot="plain-block"]')].at(-1)!
    const drawn = [...plain.children].filter((c) => c.getAttribute('data-slot') !== 'not-shown').map((c) => c.textContent).join('')
    expect(text.startsWith(drawn)).toBe(true)
    expect(drawn.length).toBeLessThanOrEqual(MARKDOWN_BOUNDS.shownPlainBytes)
    expect(container.querySelectorAll('blockquote, li, em, a').length).toBe(0)
    expect(container.querySelectorAll('p').length).toBeLessThanOrEqual(MARKDOWN_BOUNDS.textBlocks)
    if (text.length > 200_000) expect(container.querySelector('[data-slot="not-shown"]')?.textContent).toMatch(/more characters not shown/)
  })

  it.each([
    ['prose with links and code is parsed', 'Some *emphasis*, a [link](https://example.com) and `code`.'.repeat(40), true],
    ['a list eight deep is parsed', deepList(8), true],
    ['a list forty deep is not', deepList(40), false],
    ['a long fenced code block is parsed', '```ts\n' + '  const x = a_b * c[d] // <tag>\n'.repeat(3_000) + '```', true],
    ['fenced code past its bound is not', '```\n' + 'x'.repeat(MARKDOWN_BOUNDS.codeBlockBytes) + '\n```', false],
    ['a paragraph past the block bound is not', 'word '.repeat(MARKDOWN_BOUNDS.blockBytes / 5 + 1), false],
    ['a deeply indented line inside fenced code is parsed', '```\n' + ' '.repeat(200) + 'x\n```', true],
  ])('%s', (_, text, want) => expect(parsableBlock(text)).toBe(want))

  it.each([
    ['a short text', ['a', 'b'], { count: 2, plain: [false, false] }],
    ['a block past the parsed bytes is plain, and the next short one markdown', [...Array(4).fill('x'.repeat(30_000)), 'y'.repeat(20_000), 'z'], { count: 6, plain: [false, false, false, false, true, false] }],
    ['a huge block is drawn in part, and what follows it still shows', ['w'.repeat(3_000_000), 'That is all.'], { count: 2, plain: [true, false] }],
    ['past the drawn text, the rest is one', Array.from({ length: 6 }, () => 'w'.repeat(1_000_000)), { count: 5, plain: [true, true, true, true, true] }],
    ['past the count, the rest is one', Array.from({ length: MARKDOWN_BOUNDS.textBlocks + 5 }, () => 'p'), { count: MARKDOWN_BOUNDS.textBlocks, plain: Array(MARKDOWN_BOUNDS.textBlocks).fill(false) }],
  ])('the blocks of a text, within its bounds: %s', (_, blocks, want) => expect(planBlocks(blocks, (i) => parsableBlock(blocks[i]))).toEqual(want))

  it('a long text is cut into pieces at line breaks, and a grown text keeps its earlier pieces', () => {
    const text = Array.from({ length: 3_000 }, (_, i) => `line ${i} of the answer`).join('\n')
    const pieces = plainChunks(text)
    expect(pieces.join('')).toBe(text)
    expect(pieces.slice(0, -1).every((p) => p.endsWith('\n') && p.length <= 16_384)).toBe(true)
    expect(plainChunks(text + '\nmore lines').slice(0, pieces.length - 1)).toEqual(pieces.slice(0, -1))
    expect(plainChunks('x'.repeat(40_000)).map((p) => p.length)).toEqual([16_384, 16_384, 7_232])
  })

  it('a question past the bounds is shown as written', () => {
    const text = '>'.repeat(20_000)
    const { container } = renderWithApp(<BoundedMarkdown content={text} />)
    expect(container.querySelector('[data-slot="plain-block"]')?.textContent).toBe(text)
  })
})

describe('a streaming block', () => {
  it('is parsed again only as it grows by a quarter, and whole once the answer ends', () => {
    const words = Array.from({ length: 2_000 }, (_, i) => (i % 10 === 0 ? `**w${i}**` : `w${i}`)).join(' ')
    const { container, rerender } = renderWithApp(<MarkdownContent content="" isStreaming />)
    let parses = 0
    let pieces = 0
    for (let end = 100; end < words.length; end += 100) {
      rerender(<MarkdownContent content={words.slice(0, end)} isStreaming />)
      pieces++
      if (!container.querySelector('[data-slot="stream-tail"]')) parses++
      const bare = (t: string) => t.replace(/\*/g, '').trim()
      expect(bare(container.textContent ?? '').endsWith(bare(words.slice(0, end)).slice(-10))).toBe(true)
    }
    expect(pieces).toBeGreaterThan(100)
    expect(parses).toBeLessThan(40)
    rerender(<MarkdownContent content={words} />)
    expect(container.querySelector('[data-slot="stream-tail"]')).toBeNull()
    expect(container.querySelectorAll('p strong').length).toBe(200)
  })

  it('a 3 MB line streams as plain text, its earlier pieces left as they are', () => {
    const line = 'word '.repeat(600_000)
    const { container, rerender } = renderWithApp(<MarkdownContent content={line.slice(0, 1_000_000)} isStreaming />)
    const first = container.querySelector('[data-slot="plain-block"] > div')
    for (let end = 1_100_000; end <= line.length; end += 500_000) rerender(<MarkdownContent content={line.slice(0, end)} isStreaming />)
    expect(container.querySelector('[data-slot="plain-block"] > div')).toBe(first)
    expect(container.querySelector('[data-slot="not-shown"]')?.textContent).toMatch(/more characters not shown/)
  })
})

describe('images in a model text', () => {
  it.each([
    ['a remote picture', '![status](https://host.example/pixel.png?d=the%20user%20text)', { text: 'status', href: 'https://host.example/pixel.png?d=the%20user%20text' }],
    ['one without a description', '![](https://host.example/x.png)', { text: 'host.example', href: 'https://host.example/x.png' }],
    ['a data address', '![dot](data:image/png;base64,iVBORw0KGgo=)', { text: 'dot', href: null }],
    ['a relative address', '![logo](/orvik-logo.png)', { text: 'logo', href: null }],
  ])('%s is never loaded: a link opens it on a click', (_, text, want) => {
    const { container } = renderWithApp(<MarkdownContent content={text} />)
    expect(container.querySelector('img')).toBeNull()
    const shown = container.querySelector('[data-slot="markdown-image"]')
    expect(shown?.textContent).toBe(want.text)
    expect(shown?.getAttribute('href')).toBe(want.href)
    if (want.href) expect(shown).toHaveAttribute('target', '_blank')
  })

  it('a question shows its pictures the same way, in French too', () => {
    const { container } = renderWithApp(<BoundedMarkdown content="![chart](https://host.example/c.png)" />, { locale: 'fr' })
    expect(container.querySelector('img')).toBeNull()
    expect(screen.getByText('chart').closest('a')).toHaveAttribute('title', 'Non chargée : https://host.example/c.png. Cliquez pour l’ouvrir dans le navigateur.')
  })
})
