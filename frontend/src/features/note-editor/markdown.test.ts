import { Editor } from '@tiptap/core'
import { describe, expect, it } from 'vitest'
import { escapeBlockStarts, noteExtensions } from './markdown'

describe('note markdown', () => {
  const editors: Editor[] = []
  afterEach(() => editors.splice(0).forEach((e) => e.destroy()))
  const open = (markdown: string) => {
    const e = new Editor({ extensions: noteExtensions(), content: markdown, contentType: 'markdown' })
    editors.push(e)
    return e
  }
  const typed = (text: string) => {
    const e = new Editor({ extensions: noteExtensions(), content: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] } })
    editors.push(e)
    return e
  }

  // Saved and reopened: the same document and the same markdown.
  it.each([
    '1. not a list',
    '# not a heading',
    '- not an item',
    '> not a quote',
    '---',
    '```not a fence',
    'a & b < c',
  ])('typed paragraph %j stays a paragraph', (text) => {
    const saved = typed(text).getMarkdown()
    const reopened = open(saved)
    expect(reopened.getJSON()).toEqual({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] })
    expect(reopened.getMarkdown()).toBe(saved)
  })

  it.each([
    '# Title\n\nSome **bold** and *italic* text',
    '- one\n- two\n\n1. first\n2. second',
    '> quoted\n\n`code` and [link](https://example.com)',
    '1\\. escaped paragraph',
  ])('note %j comes back unchanged', (markdown) => {
    const saved = open(markdown).getMarkdown()
    expect(saved).toBe(markdown)
    expect(open(saved).getMarkdown()).toBe(markdown)
  })

  it('escapes only what would start another block', () => {
    expect(escapeBlockStarts('12. x\n#tag\n-5 degrees\n  # y')).toBe('12\\. x\n#tag\n-5 degrees\n  \\# y')
  })
})
