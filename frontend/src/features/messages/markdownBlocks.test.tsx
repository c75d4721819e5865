import { renderToStaticMarkup } from 'react-dom/server'
import Markdown from 'react-markdown'
import remarkGfm from 'remark-gfm'
import { markdownBlocks, MarkdownContent } from './markdown'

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
