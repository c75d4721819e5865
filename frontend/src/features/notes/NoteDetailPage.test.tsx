import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { Route, Routes } from 'react-router'
import { describe, expect, it, vi } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import NoteDetailPage from './NoteDetailPage'

const sleep = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)))

function serve(note: { id: string; title: string; body: string }, folders: { id: string; name: string }[] = []) {
  const patches: Record<string, unknown>[] = []
  let current = { folder_id: null, created_at: new Date().toISOString(), updated_at: null, ...note }
  server.use(
    http.get(`${BACKEND}/api/orvik/supabase-config`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/api/notes/folders`, () => HttpResponse.json({ items: folders })),
    http.get(`${BACKEND}/api/notes/list`, () => HttpResponse.json({ items: [current] })),
    http.get(`${BACKEND}/api/notes/${note.id}`, () => HttpResponse.json(current)),
    http.patch(`${BACKEND}/api/notes/${note.id}`, async ({ request }) => {
      const fields = (await request.json()) as Record<string, unknown>
      patches.push(fields)
      current = { ...current, ...fields }
      return HttpResponse.json(current)
    }),
  )
  renderWithApp(
    <Routes>
      <Route path="/notes/:id" element={<NoteDetailPage />} />
    </Routes>,
    { route: `/notes/${note.id}` },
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

describe('note actions the backend refuses', () => {
  const refuse = () => HttpResponse.json({ detail: 'Note is locked' }, { status: 409 })

  it('a delete says it failed and leaves the note open', async () => {
    serve({ id: 'n1', title: 'Plan', body: '' })
    server.use(http.delete(`${BACKEND}/api/notes/n1`, refuse))
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    await screen.findByDisplayValue('Plan')
    await userEvent.click(screen.getByRole('button', { name: 'Note actions' }))
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Delete note' }))
    expect(await screen.findByText("Couldn't delete the note")).toBeInTheDocument()
    expect(screen.getByDisplayValue('Plan')).toBeInTheDocument()
    vi.restoreAllMocks()
  })

  it('a move to a folder says it failed and shows the note where it still is', async () => {
    serve({ id: 'n1', title: 'Plan', body: '' }, [{ id: 'f1', name: 'Work' }])
    server.use(http.patch(`${BACKEND}/api/notes/n1`, refuse))
    await screen.findByDisplayValue('Plan')
    await userEvent.click(await screen.findByRole('button', { name: 'Add to folder' }))
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Work' }))
    expect(await screen.findByText("Couldn't move item")).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Add to folder' })).toBeInTheDocument()
  })
})
