import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { Route, Routes } from 'react-router'
import { describe, expect, it, onTestFinished, vi } from 'vitest'
import { loadRecapAutosave } from '@/features/recap'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import NoteDetailPage from './NoteDetailPage'

const sleep = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)))

function serve(note: { id: string; title: string; body: string }, folders: { id: string; name: string }[] = [], locale: 'en' | 'fr' = 'en') {
  const patches: Record<string, unknown>[] = []
  let current = { folder_id: null, created_at: new Date().toISOString(), updated_at: null, ...note }
  server.use(
    ...cloudHandlers(),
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
      <Route path="/recap/:id" element={<div>recap page</div>} />
    </Routes>,
    // the recording bar reads the media provider of the main window
    { route: `/notes/${note.id}`, frame: ShellFrame, locale },
  )
  return patches
}

describe('note page', () => {
  it('saves once, after the last change, and a cleared title as "Untitled"', async () => {
    const patches = serve({ id: 'n1', title: 'Plan', body: '' })
    const title = await screen.findByDisplayValue('Plan')
    expect(screen.getByText('Today')).toBeInTheDocument()
    // The changes come 50 ms apart on a clock that moves only while the test waits: on a busy machine a real
    // 50 ms wait can outlast the save delay, which would save a change before the last.
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] })
    onTestFinished(() => void vi.useRealTimers())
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

describe('the note page recording bar', () => {
  it.each([
    ['en', 'EN'],
    ['fr', 'FR'],
  ] as const)('transcribes in the %s interface language when nothing else names one', async (locale, shown) => {
    localStorage.clear()
    const language = vi.spyOn(navigator, 'language', 'get').mockReturnValue('zz-ZZ')
    serve({ id: 'n1', title: 'Plan', body: '' }, [], locale)
    await screen.findByDisplayValue('Plan')
    expect(screen.getByRole('button', { name: locale === 'en' ? 'Transcription language' : 'Langue de transcription' })).toHaveTextContent(shown)
    language.mockRestore()
  })

  it('stops a recording started elsewhere: meeting notes, autosave and the recap page', async () => {
    localStorage.clear()
    let recording = true
    const stops: string[] = []
    installFakeShell({
      capture_status: () => ({ recording, paused: false, meeting_id: 'rec-q', duration_ms: 65_000, file_path: '/r/q.wav' }),
      stop_meeting_capture: () => {
        stops.push('stop')
        recording = false
        return { recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: '/r/q.wav' }
      },
    })
    const recapPatches: unknown[] = []
    server.use(
      http.patch(`${BACKEND}/api/recap/:id`, async ({ request }) => (recapPatches.push(await request.json()), HttpResponse.json({}))),
      http.post(`${BACKEND}/api/recap/upload/:id`, () => HttpResponse.json({})),
    )
    serve({ id: 'n1', title: 'Plan', body: '' })
    expect(await screen.findByTestId('note-recording-time')).toHaveTextContent('01:05')
    const user = userEvent.setup()
    await user.click(screen.getByRole('button', { name: /note\.notes|Notes/ }))
    await user.type(screen.getByPlaceholderText('Note 1'), 'first')
    await user.click(screen.getByRole('button', { name: '+ Add note' }))
    await user.click(screen.getByRole('button', { name: '+ Add note' }))
    await user.type(screen.getByPlaceholderText('Note 3'), 'third')
    await user.click(screen.getByRole('button', { name: 'Stop' }))
    await waitFor(() => expect(stops).toEqual(['stop']))
    expect(loadRecapAutosave('rec-q')).toMatchObject({ filePath: '/r/q.wav' })
    await waitFor(() => expect(recapPatches).toContainEqual({ end: expect.any(String), notes: '### NOTE 1\nfirst\n\n### NOTE 2\nthird' }))
    await waitFor(() => expect(loadRecapAutosave('rec-q')?.status).toBe('uploaded'))
    expect(await screen.findByText('recap page')).toBeInTheDocument()
  })

  it('outside the desktop shell, Record says so and creates no recap', async () => {
    const created: unknown[] = []
    server.use(http.post(`${BACKEND}/api/recap/create`, () => (created.push(1), HttpResponse.json({ id: 'never' }))))
    serve({ id: 'n1', title: 'Plan', body: '' })
    await userEvent.click(await screen.findByRole('button', { name: 'Record' }))
    expect(await screen.findByText('Recording is available in the desktop app')).toBeInTheDocument()
    await sleep(100)
    expect(created).toEqual([])
  })

  it('the elapsed time moves every second between the shell’s reports', async () => {
    installFakeShell({ capture_status: () => ({ recording: true, paused: false, meeting_id: 'rec-q', duration_ms: 5_000, file_path: null }) })
    serve({ id: 'n1', title: 'Plan', body: '' })
    const time = await screen.findByTestId('note-recording-time')
    expect(time).toHaveTextContent('00:05')
    await waitFor(() => expect(time).toHaveTextContent('00:06'))
  })

  /** A recording of 'rec-q' with "first" typed in the meeting notes; `stop` answers the shell's stop. */
  async function recordingWithNotes(stop: () => unknown) {
    localStorage.clear()
    let recording = true
    installFakeShell({
      capture_status: () => ({ recording, paused: false, meeting_id: 'rec-q', duration_ms: 5_000, file_path: '/r/q.wav' }),
      stop_meeting_capture: () => {
        const answer = stop()
        recording = false
        return answer
      },
    })
    serve({ id: 'n1', title: 'Plan', body: '' })
    await screen.findByTestId('note-recording-time')
    const user = userEvent.setup()
    await user.click(screen.getByRole('button', { name: /Notes/ }))
    await user.type(screen.getByPlaceholderText('Note 1'), 'first')
    await user.click(screen.getByRole('button', { name: 'Stop' }))
    return user
  }

  it('a stop the shell refuses says so and keeps the recording and its notes', async () => {
    await recordingWithNotes(() => {
      throw 'device busy'
    })
    expect(await screen.findByText("Couldn't stop the recording")).toBeInTheDocument()
    expect(screen.getByPlaceholderText('Note 1')).toHaveValue('first')
    expect(screen.getByRole('button', { name: 'Stop' })).toBeEnabled()
    expect(screen.queryByText('recap page')).not.toBeInTheDocument()
  })

  it('Stop opens the recap at once; notes that fail to save are told there and saved again from the toast', async () => {
    const patches: unknown[] = []
    let refuse = true
    server.use(
      http.patch(`${BACKEND}/api/recap/:id`, async ({ request }) => {
        if (refuse) return HttpResponse.json({ detail: 'down' }, { status: 500 })
        patches.push(await request.json())
        return HttpResponse.json({})
      }),
      http.post(`${BACKEND}/api/recap/upload/:id`, () => HttpResponse.json({})),
    )
    const user = await recordingWithNotes(() => ({ recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: '/r/q.wav' }))
    expect(await screen.findByText('recap page')).toBeInTheDocument()
    expect(await screen.findByText(/Your meeting notes couldn't be saved/)).toBeInTheDocument()
    refuse = false
    await user.click(screen.getByRole('button', { name: 'Save notes' }))
    await waitFor(() => expect(patches).toEqual([{ end: expect.any(String), notes: '### NOTE 1\nfirst' }]))
  })
})
