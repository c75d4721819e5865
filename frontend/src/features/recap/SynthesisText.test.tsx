import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { beforeAll, describe, expect, it } from 'vitest'
import { NoteEditor } from '@/features/note-editor'
import { renderMarkdown } from './staticMarkdown'
import { SynthesisText } from './SynthesisText'

/** The editor's block elements for this markdown, as markup. */
function editorMarkup(markdown: string, placeholder = ''): string {
  const { container, unmount } = render(<NoteEditor value={markdown} onChange={() => {}} placeholder={placeholder} />)
  const html = container.querySelector('[contenteditable]')!.innerHTML
  unmount()
  return html
}

function textMarkup(markdown: string, placeholder = ''): string {
  const box = document.createElement('div')
  box.append(renderMarkdown(markdown, placeholder))
  return box.innerHTML
}

describe('the synthesis drawn without the editor', () => {
  it.each([
    ['headings, paragraphs and lists', '## Topic 1\n\nWhat was said, and decided.\n\n- an action\n- another action\n\n1. first\n2. second'],
    ['marks and a link', 'Some **bold**, *italic*, `code` and [a link](https://example.com/x).'],
    ['nested list and quote', '- one\n  - one.a\n- two\n\n> quoted'],
    ['code block, also with a blank last line', '```\nconst a = 1\n\n```\n\nafter'],
    ['a line break inside a paragraph, and one ending it', 'first line\nsecond line\n\nends with a break  \n'],
    ['blank lines kept as empty paragraphs', 'one\n\n\n\ntwo'],
    ['a paragraph escaped from being a list', '1\\. not a list'],
    ['html in the text', 'a <b>bold</b> word <script>alert(1)</script>'],
  ])('has the editor elements: %s', (_, markdown) => {
    expect(textMarkup(markdown)).toBe(editorMarkup(markdown))
  })

  it('shows the placeholder on an empty text as the editor does', () => {
    const text = textMarkup('', 'Write the synthesis')
    expect(text).toContain('data-placeholder="Write the synthesis"')
    expect(text).toBe(editorMarkup('', 'Write the synthesis'))
  })
})

function Page() {
  const [value, setValue] = useState('## Plan\n\nShip on friday.')
  return (
    <>
      <button type="button">before</button>
      <SynthesisText id="r1" value={value} onChange={setValue} placeholder="Synthesis" />
      <output data-testid="saved">{value}</output>
    </>
  )
}

// the editor asks where the selection is drawn, which the test document does not lay out
beforeAll(() => {
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
})

/** The editor's text after a collapsed selection. */
function textAfter(sel: Selection): string {
  const range = document.createRange()
  range.setStart(sel.anchorNode!, sel.anchorOffset)
  range.setEnd(editable()!, editable()!.childNodes.length)
  return range.toString()
}

const editable = () => document.querySelector<HTMLElement>('[contenteditable="true"]')

describe('going into the synthesis', () => {
  it('is read as text until then, and reached by the keyboard opens the editor with the caret at the start', async () => {
    render(<Page />)
    const text = screen.getByTestId('synthesis-text')
    await waitFor(() => expect(text).toHaveTextContent('PlanShip on friday.'))
    expect(editable()).toBeNull()
    act(() => text.focus())
    await waitFor(() => expect(document.activeElement).toBe(editable()))
    const sel = window.getSelection()!
    expect(sel.isCollapsed).toBe(true)
    expect(sel.anchorNode?.textContent).toBe('Plan')
    expect(sel.anchorOffset).toBe(0)
  })

  it('keeps the selection made with the pointer', async () => {
    render(<Page />)
    const text = screen.getByTestId('synthesis-text')
    await waitFor(() => expect(text.querySelector('p')).not.toBeNull())
    const words = text.querySelector('p')!.firstChild!
    fireEvent.pointerDown(text, { button: 0 })
    // the press focuses the text: that alone opens nothing
    act(() => text.focus())
    expect(editable()).toBeNull()
    window.getSelection()!.setBaseAndExtent(words, 0, words, 4)
    fireEvent.pointerUp(document.body, { button: 0 })
    await waitFor(() => expect(document.activeElement).toBe(editable()))
    const sel = window.getSelection()!
    expect(editable()!.contains(sel.anchorNode)).toBe(true)
    expect(sel.toString()).toBe('Ship')
  })

  it('opens with the caret at the end when the press was beside the text', async () => {
    render(<Page />)
    const text = screen.getByTestId('synthesis-text')
    await waitFor(() => expect(text).toHaveTextContent('Ship on friday.'))
    window.getSelection()!.removeAllRanges()
    fireEvent.pointerDown(text, { button: 0 })
    fireEvent.pointerUp(text, { button: 0 })
    await waitFor(() => expect(document.activeElement).toBe(editable()))
    const sel = window.getSelection()!
    expect(sel.isCollapsed).toBe(true)
    expect(textAfter(sel)).toBe('')
    expect(sel.anchorNode?.textContent).toBe('Ship on friday.')
  })

  it('a secondary button press leaves it as text', () => {
    render(<Page />)
    const text = screen.getByTestId('synthesis-text')
    fireEvent.pointerDown(text, { button: 2 })
    fireEvent.pointerUp(text, { button: 2 })
    expect(editable()).toBeNull()
  })

  it('follows a new value while read, and the editor opens on the latest', async () => {
    const props = { id: 'r1', onChange: () => {}, placeholder: 'Synthesis' }
    const { rerender } = render(<SynthesisText {...props} value="first" />)
    await waitFor(() => expect(screen.getByTestId('synthesis-text')).toHaveTextContent('first'))
    rerender(<SynthesisText {...props} value="- second" />)
    expect(screen.getByTestId('synthesis-text').querySelector('li')).toHaveTextContent('second')
    act(() => screen.getByTestId('synthesis-text').focus())
    await waitFor(() => expect(editable()).not.toBeNull())
    expect(editable()!.querySelector('li')).toHaveTextContent('second')
  })
})
