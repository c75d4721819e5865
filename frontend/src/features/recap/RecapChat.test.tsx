import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { useEffect, type ReactNode } from 'react'
import { beforeEach, describe, expect, it } from 'vitest'
import { useConversationContext } from '@/features/chat'
import { KnowledgeDialogsProvider } from '@/features/knowledge'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { boundedTranscript, RecapChat } from './RecapChat'

const sse = (chunks: object[]) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'
const answer = (text: string) => sse([{ type: 'start' }, { type: 'text-start', id: 't' }, { type: 'text-delta', id: 't', delta: text }, { type: 'text-end', id: 't' }, { type: 'finish' }])

function Frame({ children }: { children: ReactNode }) {
  return (
    <ShellFrame>
      <KnowledgeDialogsProvider>{children}</KnowledgeDialogsProvider>
    </ShellFrame>
  )
}

/** Opens the conversation "conv-a" once, as the chat had before the recap was shown, and names the current one. */
function OpenConversation() {
  const { currentConversationId, selectConversation } = useConversationContext()
  useEffect(() => selectConversation('conv-a'), [selectConversation])
  return <output data-testid="current">{currentConversationId ?? ''}</output>
}

const planning = { id: 'rec-1', type: 'wyk-live', title: 'Planning', synthesis: 'We planned.', notes: '' }
const review = { id: 'rec-2', type: 'wyk-live', title: 'Review', synthesis: 'We reviewed.', notes: '' }

beforeEach(() => {
  localStorage.clear()
  resetBackendClientForTests()
  server.use(
    ...cloudHandlers({ conversations: [{ id: 'conv-a', title: 'Earlier chat', message_count: 2 }] }),
    http.get(`${BACKEND}/api/contexts`, () => HttpResponse.json([])),
    http.get(`${BACKEND}/conversations/:id/contexts`, () => HttpResponse.json({ attached_contexts: [] })),
    http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/conversations`, () => HttpResponse.json({})),
    http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/chat/agent/completions/*`, () => new HttpResponse(answer('Ana owns the release.'), { headers: { 'Content-Type': 'text/event-stream' } })),
  )
})

describe('the recap chat beside a conversation already open', () => {
  it.each([
    ['leaving the recap', <OpenConversation key="open" />],
    ['showing another recap', [<OpenConversation key="open" />, <RecapChat key="chat" recap={review} recording={false} />]],
  ])('the first answer shows in the panel, and %s gives the old conversation back', async (_, after) => {
    const { rerender } = renderWithApp([<OpenConversation key="open" />, <RecapChat key="chat" recap={planning} recording={false} />], {
      route: '/recap/rec-1',
      frame: Frame,
    })
    await waitFor(() => expect(screen.getByTestId('current')).toHaveTextContent('conv-a'))
    const user = userEvent.setup()
    await user.type(screen.getByRole('textbox', { name: 'Ask anything…' }), 'Who owns the release?{Enter}')
    const panel = await screen.findByTestId('recap-chat-panel')
    expect(await within(panel).findByText('Ana owns the release.')).toBeInTheDocument()
    expect(within(panel).getByText('Who owns the release?')).toBeInTheDocument()
    const recapConversation = screen.getByTestId('current').textContent
    expect(recapConversation).not.toBe('conv-a')

    rerender(after)
    await waitFor(() => expect(screen.getByTestId('current')).toHaveTextContent('conv-a'))
  })
})

describe('questions about what was said', () => {
  it('the first question on a finished recap carries its stored transcript, the sides named as the panel names them', async () => {
    const bodies: string[] = []
    server.use(
      http.get(`${BACKEND}/api/recap/rec-1/transcript`, () =>
        HttpResponse.json([
          { speaker: 'Speaker', start: 1, end: 3, content: 'the launch moves to june' },
          { speaker: 'Me', start: 4, end: 5, content: 'then we tell the client' },
        ]),
      ),
      http.post(`${BACKEND}/chat/agent/completions/*`, async ({ request }) => {
        bodies.push(await request.text())
        return new HttpResponse(answer('In June.'), { headers: { 'Content-Type': 'text/event-stream' } })
      }),
    )
    renderWithApp(<RecapChat recap={planning} recording={false} />, { route: '/recap/rec-1', frame: Frame })
    await userEvent.setup().type(screen.getByRole('textbox', { name: 'Ask anything…' }), 'When is the launch?{Enter}')
    await waitFor(() => expect(bodies).toHaveLength(1))
    expect(bodies[0]).toContain('Transcript:\\n[Other] the launch moves to june\\n[Me] then we tell the client')
  })

  it('a long transcript keeps its start and its end within the bound', () => {
    const lines = Array.from({ length: 1000 }, (_, i) => `[Me] line ${i} of the meeting`)
    const kept = boundedTranscript(lines, 2000)
    expect(kept.join('\n').length).toBeLessThanOrEqual(2000 + 60)
    expect(kept[0]).toBe(lines[0])
    expect(kept.at(-1)).toBe(lines[999])
    const cut = kept.find((l) => l.includes('left out'))
    expect(cut).toBe(`[… ${1000 - kept.length + 1} lines of the transcript left out …]`)
    expect(boundedTranscript(lines.slice(0, 3), 2000)).toEqual(lines.slice(0, 3))
  })
})

describe('the question box', () => {
  it('once open, grows with its text up to ten lines', async () => {
    renderWithApp(<RecapChat recap={planning} recording={false} />, { route: '/recap/rec-1', frame: Frame })
    const box = screen.getByRole('textbox', { name: 'Ask anything…' })
    await userEvent.setup().click(box)
    // the box sizes to its content (no fixed rows), capped at ten of its lines plus its padding
    expect(box).toHaveClass('field-sizing-content', 'max-h-[calc(10lh+0.5rem)]')
  })
})
