import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { KnowledgeDialogsProvider } from '@/features/knowledge'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { contextButtonLabel } from './RecapChatContexts'
import { conversationKey, RecapChat } from './RecapChat'

const contexts = [
  { id: 'ctx-a', name: 'Alpha', status: 'ready', source_count: 2, chunk_count: 4 },
  { id: 'ctx-b', name: 'Beta', status: 'ready', source_count: 1, chunk_count: 1 },
]

function Frame({ children }: { children: ReactNode }) {
  return (
    <ShellFrame>
      <KnowledgeDialogsProvider>{children}</KnowledgeDialogsProvider>
    </ShellFrame>
  )
}

/** A finished recap's question box; `steps` records the attachments and the questions in the order sent. */
function setup({ attach = 'ok' as 'ok' | 'fails' } = {}) {
  const steps: string[] = []
  const attached = new Map<string, string[]>()
  server.use(
    ...cloudHandlers(),
    http.get(`${BACKEND}/api/contexts`, () => HttpResponse.json(contexts)),
    http.get(`${BACKEND}/conversations/:id/contexts`, ({ params }) =>
      HttpResponse.json({ attached_contexts: contexts.filter((c) => attached.get(String(params.id))?.includes(c.id)) }),
    ),
    http.post(`${BACKEND}/conversations/:id/contexts/:ctx`, ({ params }) => {
      steps.push(`attach ${String(params.ctx)}`)
      if (attach === 'fails') return HttpResponse.json({ detail: 'store down' }, { status: 500 })
      const id = String(params.id)
      attached.set(id, [...(attached.get(id) ?? []), String(params.ctx)])
      return HttpResponse.json({ attached_contexts: contexts.filter((c) => attached.get(id)?.includes(c.id)) })
    }),
    http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/conversations`, () => (steps.push('create conversation'), HttpResponse.json({}))),
    http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [] })),
    http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({}, { status: 404 })),
    http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/chat/agent/completions/*`, () => {
      steps.push('question')
      const done = ['{"type":"start"}', '{"type":"finish"}', '[DONE]'].map((d) => `data: ${d}\n\n`).join('')
      return new HttpResponse(done, { headers: { 'Content-Type': 'text/event-stream' } })
    }),
  )
  const recap = { id: 'rec-1', type: 'wyk-live', title: 'Planning', synthesis: 'We planned.', notes: '' }
  renderWithApp(<RecapChat recap={recap} recording={false} />, { route: '/recap/rec-1', frame: Frame })
  return steps
}

async function choose(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.click(screen.getByTestId('recap-chat-context'))
  const dialog = await screen.findByTestId('attach-context-dialog')
  await user.click(await within(dialog).findByRole('button', { name: new RegExp(name) }))
  await waitFor(() => expect(screen.queryByTestId('attach-context-dialog')).toBeNull())
}

beforeEach(() => {
  localStorage.clear()
  resetBackendClientForTests()
})

describe('contexts of the recap chat', () => {
  it.each([
    [[], 'Context'],
    [['Alpha'], 'Alpha'],
    [['Alpha', 'Beta', 'Gamma'], 'Alpha +2'],
  ])('the button of %j reads %s', (names, label) => expect(contextButtonLabel(names, 'Context')).toBe(label))

  it('two contexts chosen before the first question are attached to the new conversation before it is sent', async () => {
    const steps = setup()
    const user = userEvent.setup()
    const box = screen.getByRole('textbox', { name: 'Ask anything…' })
    await user.click(box)
    await choose(user, 'Alpha')
    await choose(user, 'Beta')
    expect(screen.getByTestId('recap-chat-context')).toHaveTextContent('Alpha +1')
    await user.type(box, 'Who owns the release?{Enter}')
    await waitFor(() => expect(steps).toContain('question'))
    // the conversation exists first (the chat saves it again with the question)
    expect(steps[0]).toBe('create conversation')
    expect(steps.filter((s) => s !== 'create conversation')).toEqual(['attach ctx-a', 'attach ctx-b', 'question'])
    await waitFor(() => expect(box).toHaveValue(''))
    // the button now names what the conversation holds
    expect(screen.getByTestId('recap-chat-context')).toHaveTextContent('Alpha +1')
  })

  it('a pending attachment that fails says so and keeps the question in the box, unsent', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const steps = setup({ attach: 'fails' })
    const user = userEvent.setup()
    const box = screen.getByRole('textbox', { name: 'Ask anything…' })
    await user.click(box)
    await choose(user, 'Alpha')
    await user.type(box, 'Who owns the release?{Enter}')
    expect(await screen.findByText('Failed to attach contexts')).toBeInTheDocument()
    expect(box).toHaveValue('Who owns the release?')
    expect(steps).not.toContain('question')
    vi.restoreAllMocks()
  })

  it("toggling a context of the recap's conversation that fails says so and leaves the dialog open", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem(conversationKey('rec-1'), 'conv-1')
    setup({ attach: 'fails' })
    const user = userEvent.setup()
    await user.click(screen.getByRole('textbox', { name: 'Ask anything…' }))
    await user.click(screen.getByTestId('recap-chat-context'))
    const dialog = await screen.findByTestId('attach-context-dialog')
    await user.click(await within(dialog).findByRole('button', { name: /Alpha/ }))
    expect(await screen.findByText('Failed to update context')).toBeInTheDocument()
    expect(screen.getByTestId('attach-context-dialog')).toBeInTheDocument()
    vi.restoreAllMocks()
  })
})
