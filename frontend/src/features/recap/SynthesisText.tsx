// A finished recap's synthesis: drawn as text (the editor's elements and look) until the user goes into
// it, by a click or the keyboard; then the editor takes its place with the caret or selection the user
// made. Building the editor is the costly part of opening a recap, and most visits only read.
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { NOTE_TEXT_CLASS, NoteEditor } from '@/features/note-editor'
import { cn } from '@/lib/utils'
import { useFrameSteps } from './frames'
import { nodeAt, pointIn, prepareMarkdown, renderMarkdown, type TextPoint } from './staticMarkdown'

// What the editor's own style sheet gives its element.
const EDITOR_ELEMENT = 'relative whitespace-break-spaces break-words [font-variant-ligatures:none] [&_pre]:whitespace-pre-wrap'

/** Where the caret goes in the editor: the user's selection, or an end of the text. */
export type Entry = { anchor: TextPoint; head: TextPoint } | 'start' | 'end'

/** The selection in the text (or the caret at a point of it); null when neither is inside. */
function entryAt(root: HTMLElement, x: number, y: number): Entry | null {
  const sel = window.getSelection()
  if (sel?.anchorNode && sel.focusNode && root.contains(sel.anchorNode) && root.contains(sel.focusNode)) {
    const anchor = pointIn(root, sel.anchorNode, sel.anchorOffset)
    const head = pointIn(root, sel.focusNode, sel.focusOffset)
    if (anchor && head) return { anchor, head }
  }
  const range = typeof document.caretRangeFromPoint === 'function' ? document.caretRangeFromPoint(x, y) : null
  const at = range && root.contains(range.startContainer) ? pointIn(root, range.startContainer, range.startOffset) : null
  return at ? { anchor: at, head: at } : null
}

/** Focuses the editor's element and puts the caret or selection into it (focused first: the editor reads
 * a selection made in it only while it has the focus). */
export function enter(editable: HTMLElement, entry: Entry): void {
  editable.focus({ preventScroll: true })
  const sel = window.getSelection()
  if (!sel) return
  if (typeof entry === 'object') {
    const a = nodeAt(editable, entry.anchor)
    const h = nodeAt(editable, entry.head)
    if (a && h) {
      sel.setBaseAndExtent(a.node, a.offset, h.node, h.offset)
      return
    }
  }
  const range = document.createRange()
  range.selectNodeContents(editable)
  range.collapse(entry === 'start')
  sel.removeAllRanges()
  sel.addRange(range)
}

interface Props {
  value: string
  onChange: (markdown: string) => void
  placeholder: string
}

/**
 * The text, drawn after the page's first frame: the frame after it sets up the parser (the schema of the
 * editor's extensions), the next one parses and draws the text, each a task of its own.
 */
function ReadView({ id, value, placeholder, onEnter }: Pick<Props, 'value' | 'placeholder'> & { id: string; onEnter: (entry: Entry) => void }) {
  const root = useRef<HTMLDivElement>(null)
  const pressing = useRef<((e: PointerEvent) => void) | null>(null)
  const step = useFrameSteps(id, 2)

  useLayoutEffect(() => {
    if (step === 1) prepareMarkdown()
    else if (step === 2) root.current?.replaceChildren(renderMarkdown(value, placeholder))
  }, [step, value, placeholder])

  useEffect(
    () => () => {
      if (pressing.current) document.removeEventListener('pointerup', pressing.current, true)
    },
    [],
  )

  return (
    <div data-slot="note-editor">
      <div
        ref={root}
        tabIndex={0}
        role="textbox"
        aria-multiline
        aria-label={placeholder}
        data-testid="synthesis-text"
        className={cn(NOTE_TEXT_CLASS, EDITOR_ELEMENT)}
        // A press ends where the pointer is let go (a drag may select text, also outside): the editor
        // then opens with that selection.
        onPointerDown={(e) => {
          if (e.button !== 0 || pressing.current) return
          const up = (ev: PointerEvent) => {
            document.removeEventListener('pointerup', up, true)
            pressing.current = null
            const el = root.current
            if (el) onEnter(entryAt(el, ev.clientX, ev.clientY) ?? 'end')
          }
          pressing.current = up
          document.addEventListener('pointerup', up, true)
        }}
        // Reached by the keyboard: the editor opens with the caret at the start.
        onFocus={() => {
          if (!pressing.current) onEnter('start')
        }}
      />
    </div>
  )
}

function ActiveEditor({ entry, ...props }: Props & { entry: Entry }) {
  const box = useRef<HTMLDivElement>(null)
  const first = useRef<Entry | null>(entry)
  useEffect(() => {
    const editable = box.current?.querySelector<HTMLElement>('[contenteditable="true"]')
    if (editable && first.current) enter(editable, first.current)
    first.current = null
  }, [])
  return (
    <div ref={box}>
      <NoteEditor {...props} />
    </div>
  )
}

/** The synthesis of recap `id`: text to read, the editor once the user goes into it. */
export function SynthesisText({ id, ...props }: Props & { id: string }) {
  const [editing, setEditing] = useState<{ id: string; entry: Entry } | null>(null)
  if (editing?.id === id) return <ActiveEditor key={`s-${id}`} entry={editing.entry} {...props} />
  return <ReadView key={`v-${id}`} id={id} value={props.value} placeholder={props.placeholder} onEnter={(entry) => setEditing({ id, entry })} />
}
