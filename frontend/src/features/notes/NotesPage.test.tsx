import { screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import NotesPage from './NotesPage'

const refuse = () => HttpResponse.json({ detail: 'Folder store is read-only' }, { status: 500 })

function renderPage() {
  server.use(
    http.get(`${BACKEND}/api/orvik/supabase-config`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/api/notes/folders`, () => HttpResponse.json({ items: [{ id: 'f1', name: 'Work' }] })),
    http.get(`${BACKEND}/api/notes/list`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/recap/*`, () => HttpResponse.json([])),
    http.post(`${BACKEND}/api/notes/folders`, refuse),
    http.delete(`${BACKEND}/api/notes/folders/f1`, refuse),
  )
  renderWithApp(<NotesPage />, { route: '/' })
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
