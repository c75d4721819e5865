// The markdown rich-text editor of notes and recaps: reports each edit as markdown, and takes new values
// from the parent without echoing them back.
import { EditorContent, useEditor } from '@tiptap/react'
import { useEffect, useRef } from 'react'
import { cn } from '@/lib/utils'
import { noteExtensions } from './markdown'

// Typography of the editable area, and the placeholder on an empty first paragraph.
export const EDITOR_CLASS = [
  'min-h-[240px] text-[15px] leading-relaxed outline-none',
  '[&_h1]:mt-4 [&_h1]:mb-2 [&_h1]:text-2xl [&_h1]:font-semibold [&_h2]:mt-3 [&_h2]:mb-2 [&_h2]:text-xl [&_h2]:font-semibold',
  '[&_h3]:mt-3 [&_h3]:mb-1 [&_h3]:text-lg [&_h3]:font-semibold [&_p]:my-1.5',
  '[&_ul]:my-1.5 [&_ul]:list-disc [&_ul]:pl-6 [&_ol]:my-1.5 [&_ol]:list-decimal [&_ol]:pl-6',
  '[&_blockquote]:border-l-2 [&_blockquote]:pl-3 [&_blockquote]:text-muted-foreground',
  '[&_code]:rounded [&_code]:bg-muted [&_code]:px-1 [&_pre]:my-2 [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-3',
  '[&_a]:text-primary [&_a]:underline',
  '[&_p.is-editor-empty:first-child]:before:pointer-events-none [&_p.is-editor-empty:first-child]:before:float-left',
  '[&_p.is-editor-empty:first-child]:before:h-0 [&_p.is-editor-empty:first-child]:before:text-muted-foreground/60',
  '[&_p.is-editor-empty:first-child]:before:content-[attr(data-placeholder)]',
].join(' ')

export interface NoteEditorProps {
  value: string
  onChange: (markdown: string) => void
  placeholder?: string
  editable?: boolean
  className?: string
  autoFocus?: boolean
}

export function NoteEditor({ value, onChange, placeholder = '', editable = true, className, autoFocus = false }: NoteEditorProps) {
  const lastSeen = useRef(value)
  const onChangeRef = useRef(onChange)
  useEffect(() => {
    onChangeRef.current = onChange
  }, [onChange])

  const editor = useEditor({
    extensions: noteExtensions(placeholder),
    content: value,
    contentType: 'markdown',
    editable,
    immediatelyRender: true,
    editorProps: {
      attributes: {
        class: cn(EDITOR_CLASS, className),
        'data-testid': 'note-editor',
      },
    },
    onCreate: ({ editor: e }) => {
      if (autoFocus) e.commands.focus('end', { scrollIntoView: false })
    },
    onUpdate: ({ editor: e }) => {
      const markdown = typeof e.getMarkdown === 'function' ? e.getMarkdown() : ''
      if (markdown === lastSeen.current) return
      lastSeen.current = markdown
      onChangeRef.current(markdown)
    },
  })

  useEffect(() => {
    if (!editor || value === lastSeen.current) return
    lastSeen.current = value
    editor.commands.setContent(value, { contentType: 'markdown', emitUpdate: false })
  }, [editor, value])

  useEffect(() => {
    if (editor && editor.isEditable !== editable) editor.setEditable(editable)
  }, [editor, editable])

  return <EditorContent editor={editor} data-slot="note-editor" />
}
