import { renderToStaticMarkup } from 'react-dom/server'
import Markdown from 'react-markdown'
import remarkGfm from 'remark-gfm'
import { markdownBlocks, MarkdownContent, splitBlocks, type BlockSplit } from './markdown'

describe('markdown blocks', () => {
  it.each([
    { case: 'paragraphs', text: 'one\ntwo\n\nthree\n\n\nfour', blocks: ['one\ntwo', 'three', 'four'] },
    { case: 'a fence keeps its blank lines', text: 'a\n\n```ts\nx\n\ny\n```\n\nb', blocks: ['a', '```ts\nx\n\ny\n```', 'b'] },
    { case: 'a tilde fence closed by a longer one', text: '~~~\n```\n\n~~~~\nafter', blocks: ['~~~\n```\n\n~~~~\nafter'] },
    { case: 'an open fence runs to the end', text: 'a\n\n```\ncode\n\nmore', blocks: ['a', '```\ncode\n\nmore'] },
    { case: 'an indented continuation stays', text: '- item\n\n  more of it\n\nnext', blocks: ['- item\n\n  more of it', 'next'] },
    { case: 'reference links stay whole', text: 'see [x]\n\n[x]: https://example.com', blocks: ['see [x]\n\n[x]: https://example.com'] },
    { case: 'empty', text: '', blocks: [''] },
  ])('$case', ({ text, blocks }) => {
    expect(markdownBlocks(text)).toEqual(blocks)
  })

  // every prefix of a text, split from the split of the prefix before it, as a stream grows it
  const grown = [
    '# Title\n\nSome **bold** text.\n\n- item\n\n  more of it\n\n    indented code\n\n',
    '```ts\nconst x = 1\n\n\nconst y = 2\n```\n\n~~~\n```\n\n~~~~\nafter\n\n\n',
    'last words\n\nsee [x]\n\n[x]: https://example.com\n\nmore',
  ].join('')
  it.each([1, 3, 17])('a growing text splits as the whole text does (%i characters at a time)', (step) => {
    let split: BlockSplit | undefined
    for (let end = 0; end <= grown.length; end = end === grown.length ? end + 1 : Math.min(grown.length, end + step)) {
      const text = grown.slice(0, end)
      split = splitBlocks(text, split)
      expect(split.blocks, JSON.stringify(text)).toEqual(markdownBlocks(text))
    }
  })

  it('a text that is not a continuation is split afresh', () => {
    const before = splitBlocks('one\n\ntwo\n\nthree')
    expect(splitBlocks('one\n\nTWO', before).blocks).toEqual(['one', 'TWO'])
    expect(splitBlocks('one\n\ntw', before).blocks).toEqual(['one', 'tw'])
  })

  it('renders as the whole text would', () => {
    const text = [
      '# Title',
      'Some **bold** and `code`.',
      '- one\n- two\n  - nested',
      '1. first\n2. second',
      '| a | b |\n| - | - |\n| 1 | 2 |',
      '```js\nconst x = 1\n\nconst y = 2\n```',
      '> quoted\n> more',
      'Last line with a [link](https://example.com).',
    ].join('\n\n')
    const whole = renderToStaticMarkup(<Markdown remarkPlugins={[remarkGfm]}>{text}</Markdown>)
    const blocks = renderToStaticMarkup(<MarkdownContent content={text} isStreaming />)
    const flat = (html: string) => html.replace(/>\s+</g, '><').replace(/ target="_blank" rel="noopener noreferrer"/g, '')
    expect(flat(blocks)).toBe(flat(whole))
  })
})

describe('numbered lists', () => {
  const paddings = (text: string) => [...new DOMParser().parseFromString(renderToStaticMarkup(<MarkdownContent content={text} />), 'text/html').querySelectorAll('ol')].map((ol) => ol.style.paddingLeft)
  const items = (from: number, to: number, sep: string) => Array.from({ length: to - from + 1 }, (_, i) => `${from + i}. item`).join(sep)

  it.each([
    { case: 'nine items keep the normal indent', text: items(1, 9, '\n'), want: [''] },
    { case: 'twelve items make room for two digits', text: items(1, 12, '\n'), want: ['2.3em'] },
    { case: 'a loose list item numbered 10 on its own', text: items(9, 10, '\n\n'), want: ['', '2.3em'] },
    { case: 'a list that reaches 100', text: items(98, 100, '\n'), want: ['2.95em'] },
  ])('$case', ({ text, want }) => {
    expect(paddings(text)).toEqual(want)
  })
})
