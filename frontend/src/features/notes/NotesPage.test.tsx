import { screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { Route, Routes } from 'react-router'
import NotesPage from './NotesPage'

const refuse = () => HttpResponse.json({ detail: 'Folder store is read-only' }, { status: 500 })

function renderPage(notes: unknown[] = []) {
  server.use(
    http.get(`${BACKEND}/api/orvik/supabase-config`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/api/notes/folders`, () => HttpResponse.json({ items: [{ id: 'f1', name: 'Work' }] })),
    http.get(`${BACKEND}/api/notes/list`, () => HttpResponse.json({ items: notes })),
    http.get(`${BACKEND}/api/recap/*`, () => HttpResponse.json([])),
    http.post(`${BACKEND}/api/notes/folders`, refuse),
    http.delete(`${BACKEND}/api/notes/folders/f1`, refuse),
  )
  renderWithApp(
    <Routes>
      <Route path="/" element={<NotesPage />} />
      <Route path="/notes/:id" element={<div>note page</div>} />
    </Routes>,
    { route: '/' },
  )
}

afterEach(() => vi.restoreAllMocks())

describe('folders the backend refuses', () => {
  it('a new folder says it failed', async () => {
    renderPage()
    const user = userEvent.setup()
    await user.click(await screen.findByRole('button', { name: /New folder/ }))
    await user.type(screen.getByLabelText('Folder name'), 'Ideas{Enter}')
    expect(await screen.findByText("Couldn't create the folder")).toBeInTheDocument()
  })

  it('a delete says it failed', async () => {
    renderPage()
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const user = userEvent.setup()
    await screen.findByText('Work')
    await user.click(screen.getByRole('button', { name: /Folder actions|More actions/ }))
    await user.click(await screen.findByRole('menuitem', { name: /Delete/ }))
    expect(await screen.findByText("Couldn't delete the folder")).toBeInTheDocument()
    expect(screen.getByText('Work')).toBeInTheDocument()
  })
})

describe('notes among the items', () => {
  it('a note without a folder is listed and opens its page', async () => {
    renderPage([{ id: 'n1', title: 'Groceries', body: 'milk', folder_id: null, created_at: '2026-01-01T10:00:00Z', updated_at: null }])
    const row = await screen.findByTestId('note-row')
    expect(row).toHaveTextContent('Groceries')
    await userEvent.click(row)
    expect(await screen.findByText('note page')).toBeInTheDocument()
  })
})

describe('a recording started elsewhere', () => {
  afterEach(() => {
    delete (window as { __WYK__?: unknown }).__WYK__
  })
  it('refreshes the list to show its recap, marked as recording', async () => {
    installFakeShell({
      capture_status: () => ({ recording: true, paused: false, meeting_id: 'rec-new', duration_ms: 1000, file_path: '/r/new.wav' }),
    })
    let lists = 0
    server.use(
      http.get(`${BACKEND}/api/orvik/supabase-config`, () => HttpResponse.json({})),
      http.get(`${BACKEND}/api/notes/folders`, () => HttpResponse.json({ items: [] })),
      http.get(`${BACKEND}/api/notes/list`, () => HttpResponse.json({ items: [] })),
      http.get(`${BACKEND}/api/recap/list`, () =>
        HttpResponse.json({ items: lists++ === 0 ? [] : [{ id: 'rec-new', title: 'Standup', type: 'wyk-live', start: new Date().toISOString() }] }),
      ),
    )
    renderWithApp(<NotesPage />, { route: '/' })
    const row = await screen.findByTestId('recap-row')
    expect(row).toHaveTextContent('Standup')
    expect(within(row).getByTestId('recap-status')).toHaveTextContent('Recording')
  })
})
