import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { shownText, SHOWN_TEXT_MAX, TaskStreamsView } from './TaskStreamsView'
import { useTaskStreams } from './taskStreams'

function Harness({ onOpen, expose }: { onOpen: (id: string) => void; expose: (h: ReturnType<typeof useTaskStreams>) => void }) {
  const tasks = useTaskStreams()
  expose(tasks)
  return <TaskStreamsView streams={tasks.streams} onDismiss={tasks.clearStream} onOpenConversation={onOpen} />
}

describe('TaskStreamsView', () => {
  it('shows each task as it streams, then its result, failure or error; dismissing removes only that card', () => {
    let h!: ReturnType<typeof useTaskStreams>
    const onOpen = vi.fn()
    render(<Harness onOpen={onOpen} expose={(x) => (h = x)} />)
    expect(screen.queryByTestId('task-streams')).toBeNull()

    act(() => {
      h.handleTaskStreamStart({ task_id: 'a', title: 'Morning digest' })
      h.handleTaskStreamChunk({ task_id: 'a', chunk: 'Three new ' })
      h.handleTaskStreamChunk({ task_id: 'a', chunk: 'emails' })
      h.handleTaskStreamError({ task_id: 'b', error: 'Model unreachable' })
      h.handleTaskStreamDone({ task_id: 'c', result_preview: 'Report ready', conversation_id: 'conv-9', success: false })
    })
    const cards = screen.getAllByTestId('task-stream')
    expect(cards.map((c) => c.dataset.status)).toEqual(['streaming', 'error', 'done'])
    const [a, b, c] = cards
    expect(within(a).getByText('Morning digest')).toBeTruthy()
    expect(within(a).getByTestId('task-stream-text').textContent).toBe('Three new emails')
    expect(within(b).getByTestId('task-stream-text').textContent).toBe('Model unreachable')
    // a missed start still shows, under the untitled label; a run that did not succeed reads as failed
    expect(within(b).getByText('taskStreams.untitled')).toBeTruthy()
    expect(within(b).getByRole('status').className).toContain('text-destructive')
    expect(within(c).getByRole('status').className).toContain('text-destructive')
    expect(within(a).getByRole('status').className).not.toContain('text-destructive')
    expect(within(a).queryByRole('button', { name: /conversation/i })).toBeNull()

    act(() => h.handleTaskStreamDone({ task_id: 'a', result_preview: 'Summary: 3 emails', conversation_id: 'conv-1', success: true }))
    const done = screen.getAllByTestId('task-stream')[0]
    expect(done.dataset.status).toBe('done')
    expect(within(done).getByTestId('task-stream-text').textContent).toBe('Summary: 3 emails')
    const buttons = within(done).getAllByRole('button')
    fireEvent.click(buttons[buttons.length - 1])
    expect(onOpen).toHaveBeenCalledWith('conv-1')

    fireEvent.click(within(screen.getAllByTestId('task-stream')[1]).getAllByRole('button')[0])
    expect(screen.getAllByTestId('task-stream').map((x) => x.dataset.status)).toEqual(['done', 'done'])
  })

  it('keeps only the tail of a long text', () => {
    const long = 'x'.repeat(SHOWN_TEXT_MAX) + 'END'
    expect(shownText(long)).toBe(`…${long.slice(-SHOWN_TEXT_MAX)}`)
    expect(shownText('short')).toBe('short')
  })
})
