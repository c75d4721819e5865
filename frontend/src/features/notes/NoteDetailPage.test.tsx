import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { MemoryRouter, Route, Routes } from 'react-router'
import { describe, expect, it } from 'vitest'
import { I18nProvider } from '@/i18n/i18n'
import { renderWithQuery } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import NoteDetailPage from './NoteDetailPage'

const sleep = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)))

function serve(note: { id: string; title: string; body: string }) {
  const patches: Record<string, unknown>[] = []
  let current = { folder_id: null, created_at: new Date().toISOString(), updated_at: null, ...note }
  server.use(
    http.get(`${BACKEND}/api/orvik/supabase-config`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/api/notes/folders`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/notes/list`, () => HttpResponse.json({ items: [current] })),
    http.get(`${BACKEND}/api/notes/${note.id}`, () => HttpResponse.json(current)),
    http.patch(`${BACKEND}/api/notes/${note.id}`, async ({ request }) => {
      const fields = (await request.json()) as Record<string, unknown>
      patches.push(fields)
      current = { ...current, ...fields }
      return HttpResponse.json(current)
    }),
  )
  renderWithQuery(
    <I18nProvider locale="en">
      <MemoryRouter initialEntries={[`/notes/${note.id}`]}>
        <Routes>
          <Route path="/notes/:id" element={<NoteDetailPage />} />
        </Routes>
      </MemoryRouter>
    </I18nProvider>,
  )
  return patches
}

describe('note page', () => {
  it('saves once, after the last change, and a cleared title as "Untitled"', async () => {
    const patches = serve({ id: 'n1', title: 'Plan', body: '' })
    const title = await screen.findByDisplayValue('Plan')
    expect(screen.getByText('Today')).toBeInTheDocument()
    for (const text of ['Pla', 'Pl', 'P', '']) {
      fireEvent.change(title, { target: { value: text } })
      await sleep(50)
    }
    expect(patches).toEqual([])
    expect(screen.getByTestId('save-status')).toHaveTextContent('Saving…')
    await waitFor(() => expect(patches).toEqual([{ title: 'Untitled' }]))
    await waitFor(() => expect(title).toHaveValue('Untitled'))
    expect(screen.getByTestId('save-status')).toHaveTextContent('Saved')
  })
})
