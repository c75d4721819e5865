import { fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Contact } from '@/features/contacts'
import { renderWithApp, testQueryClient } from '@/test/render'
import { AgentList } from './AgentList'
import type { Agent } from './api'
import { ExplorerContactGrid } from './ExplorerContacts'

function failingBackend(detail: string) {
  const calls: { url: string; method: string }[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      calls.push({ url: String(input), method: init?.method ?? 'GET' })
      return new Response(JSON.stringify({ detail }), { status: 500, headers: { 'Content-Type': 'application/json' } })
    }),
  )
  const qc = testQueryClient()
  return { calls, app: { client: qc, locale: 'keys' } as const }
}

afterEach(() => vi.unstubAllGlobals())

const agent = (id: string): Agent => ({
  agent_id: id,
  name: id.toUpperCase(),
  description: '',
  system_prompt_prefix: null,
  has_system_prompt_prefix: false,
  has_custom_soul: false,
  model: null,
  temperature: 0.7,
  max_tool_calls: 100,
  auto_start: false,
  tools: null,
  effective_tools: [],
  excluded_tools: [],
  channels: [],
  workspace: null,
})

describe('failed deletions say so and keep the question open', () => {
  it('an agent: the id goes into the path encoded', async () => {
    const { calls, app } = failingBackend('Agent is busy')
    renderWithApp(<AgentList agents={[agent('wyk'), agent('a b')]} activeAgents={[]} tasks={[]} onEdit={() => {}} />, app)
    expect(screen.getAllByTitle('explorer.agent.deleteTitle')).toHaveLength(1) // the built-in one has none
    fireEvent.click(screen.getByTitle('explorer.agent.deleteTitle'))
    fireEvent.click(screen.getByRole('button', { name: 'explorer.common.yes' }))
    expect(await screen.findByRole('alert')).toHaveTextContent('Agent is busy')
    expect(screen.getByRole('button', { name: 'explorer.common.yes' })).toBeEnabled()
    expect(calls).toEqual([{ url: expect.stringMatching(/\/api\/agents\/a%20b$/), method: 'DELETE' }])
  })

  it('a contact', async () => {
    const { app } = failingBackend('CRM unavailable')
    const contacts: Contact[] = [{ id: 'c1', first_name: 'Ann' }]
    renderWithApp(<ExplorerContactGrid contacts={contacts} onEdit={() => {}} />, app)
    fireEvent.click(screen.getByTitle('explorer.common.delete'))
    fireEvent.click(screen.getByRole('button', { name: 'explorer.common.yes' }))
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('CRM unavailable'))
    expect(screen.getByRole('button', { name: 'explorer.common.yes' })).toBeEnabled()
    expect(screen.getByRole('button', { name: 'explorer.common.no' })).toBeInTheDocument()
  })
})

describe('explorer contact cards', () => {
  it.each([
    [3, 'Showing the first 2 of 3 contacts: search to find the others.'],
    [2, null],
    [undefined, null],
  ])('with %s matching, says when the list is partial', (total, said) => {
    const contacts: Contact[] = [{ id: 'c1', first_name: 'Ann' }, { id: 'c2', first_name: 'Bo' }]
    renderWithApp(<ExplorerContactGrid contacts={contacts} total={total} onEdit={() => {}} />)
    expect(screen.getAllByTestId('explorer-contact')).toHaveLength(2)
    expect(screen.queryByTestId('contacts-partial')?.textContent ?? null).toBe(said)
  })
})
