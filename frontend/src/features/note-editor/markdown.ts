// The editor's extensions for notes, with markdown in and out. The stock paragraph writes its text as is,
// so a paragraph reading "1. first" or "# tag" came back as a list or a heading; ours escapes the marks
// that would start another block.
import Paragraph from '@tiptap/extension-paragraph'
import { Markdown } from '@tiptap/markdown'
import StarterKit from '@tiptap/starter-kit'
import { Placeholder } from '@tiptap/extensions'
import type { AnyExtension } from '@tiptap/core'

// Marks that open a block when they start a line: heading, quote, list items, fences, rules, table rows.
const BLOCK_START: [RegExp, string][] = [
  [/^( {0,3})(#{1,6})(?=[ \t]|$)/, '$1\\$2'],
  [/^( {0,3})>/, '$1\\>'],
  [/^( {0,3})([-+*])(?=[ \t]|$)/, '$1\\$2'],
  [/^( {0,3})(\d{1,9})([.)])(?=[ \t]|$)/, '$1$2\\$3'],
  [/^( {0,3})(`{3,}|~{3,})/, '$1\\$2'],
  [/^( {0,3})([-*_=])((?:[ \t]*\2){2,}[ \t]*)$/, '$1\\$2$3'],
  [/^( {0,3})(=+|-+)[ \t]*$/, '$1\\$2'],
  [/^( {0,3})\|/, '$1\\|'],
]

/** Escapes what would make a paragraph's line start another block. */
export function escapeBlockStarts(markdown: string): string {
  return markdown
    .split('\n')
    .map((line) => {
      for (const [pattern, replacement] of BLOCK_START) {
        if (pattern.test(line)) return line.replace(pattern, replacement)
      }
      return line
    })
    .join('\n')
}

const SafeParagraph = Paragraph.extend({
  renderMarkdown(node, helpers, context) {
    const parent = this.parent?.(node, helpers, context)
    return typeof parent === 'string' ? escapeBlockStarts(parent) : (parent ?? '')
  },
})

export function noteExtensions(placeholder = ''): AnyExtension[] {
  return [
    StarterKit.configure({ paragraph: false, link: { openOnClick: false, autolink: true } }),
    SafeParagraph,
    Placeholder.configure({ placeholder }),
    Markdown.configure({ markedOptions: { gfm: true, breaks: true } }),
  ]
}
