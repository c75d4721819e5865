import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { format } from 'date-fns'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { useEffect } from 'react'
import { Route, Routes, useNavigate, type NavigateFunction } from 'react-router'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useMedia, type MediaActions, type MediaState } from '@/features/media'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import type { Recap } from './api'
import { loadRecapAutosave, saveRecapAutosave } from './autosave'
import RecapDetailPage from './RecapDetailPage'
import RecapListPage from './RecapListPage'

const recap = (id: string, extra: Partial<Recap> = {}): Recap => ({ id, type: 'wyk-live', title: id, notes: '', synthesis: null, status: null, ...extra })

function recapServer(settings: Record<string, unknown> = {}) {
  server.use(
    ...cloudHandlers({ settings }),
    http.get(`${BACKEND}/api/recap/list`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/recap/:id`, ({ params }) => HttpResponse.json(recap(String(params.id)))),
    http.patch(`${BACKEND}/api/recap/:id`, () => HttpResponse.json({ ok: true })),
    http.post(`${BACKEND}/api/recap/:id/live-highlights`, () => HttpResponse.json({})),
  )
}

/** Hands the test the media provider and the router. */
let media: MediaState & MediaActions
let navigate: NavigateFunction
function Probe() {
  const m = useMedia()
  const nav = useNavigate()
  useEffect(() => {
    media = m
    navigate = nav
  })
  return null
}

function renderApp(path: string) {
  return renderWithApp(
    <>
      <Probe />
      <Routes>
        <Route path="/recap" element={<div />} />
        <Route path="/recap/:id" element={<RecapDetailPage />} />
      </Routes>
    </>,
    { route: path, locale: 'keys', frame: ShellFrame },
  )
}

const shownTexts = (id: string) => (media.entriesByRecap.get(id) ?? []).map((e) => e.text)

beforeEach(() => resetBackendClientForTests())
afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

describe('recap detail page and the live captions', () => {
  it('opening one recap empties only its own captions; the recording under way keeps its lines', async () => {
    installFakeShell({
      capture_status: () => ({ recording: true, paused: false, meeting_id: 'rec-a', duration_ms: 5000, file_path: '/tmp/a.wav' }),
    })
    recapServer()
    renderApp('/recap')
    await waitFor(() => expect(media).toBeDefined())
    act(() => {
      media.handleTranscriptionUpdate('said while recording', true, 't1', 'me', 'rec-a')
      media.handleTranscriptionUpdate('still talking', false, 't2', 'other', 'rec-a')
      media.handleTranscriptionUpdate('old line of b', true, 't0', 'me', 'rec-b')
    })
    act(() => void navigate('/recap/rec-b'))
    await screen.findByDisplayValue('rec-b')
    await waitFor(() => expect(shownTexts('rec-b')).toEqual([]))
    expect(shownTexts('rec-a')).toEqual(['said while recording'])
    expect(media.latestInterimByRecap.get('rec-a')).toEqual({ me: '', other: 'still talking' })
    expect(media.fullHistoryByRecapRef.current.get('rec-a')).toHaveLength(1)

    // the recording's own page starts its captions from empty, and new lines arrive there
    act(() => void navigate('/recap/rec-a'))
    await screen.findByDisplayValue('rec-a')
    await waitFor(() => expect(shownTexts('rec-a')).toEqual([]))
    act(() => media.handleTranscriptionUpdate('after opening', true, 't3', 'me', 'rec-a'))
    expect(shownTexts('rec-a')).toEqual(['after opening'])
  })
})

describe('re-opening a recording', () => {
  beforeEach(() => localStorage.clear())
  it('starts from the saved transcript and keeps it saved with the new lines', async () => {
    installFakeShell({
      capture_status: () => ({ recording: true, paused: false, meeting_id: 'rec-a', duration_ms: 5000, file_path: '/tmp/a.wav' }),
    })
    recapServer()
    const saved = Array.from({ length: 300 }, (_, i) => ({ text: `s${i}`, timestamp: new Date(Date.UTC(2026, 0, 1, 9, 0, i)).toISOString(), source: 'me' as const }))
    saveRecapAutosave('rec-a', { transcript: saved, status: 'recording' })
    renderApp('/recap/rec-a')
    await screen.findByDisplayValue('rec-a')
    await waitFor(() => expect(media.fullHistoryByRecapRef.current.get('rec-a')).toHaveLength(300))
    act(() => media.handleTranscriptionUpdate('after reload', true, new Date(Date.UTC(2026, 0, 1, 10)).toISOString(), 'me', 'rec-a'))
    await waitFor(() => expect(loadRecapAutosave('rec-a')?.transcript).toHaveLength(301))
    expect(loadRecapAutosave('rec-a')?.transcript.at(-1)?.text).toBe('after reload')
  })
})

describe('starting a recording', () => {
  it.each([
    [{}, { micDeviceLabel: null, aecEnabled: true }],
    [{ recap_aec_enabled: false, mic_device_label: 'USB Mic' }, { micDeviceLabel: 'USB Mic', aecEnabled: false }],
    [{ recap_aec_enabled: true, mic_device_label: '' }, { micDeviceLabel: null, aecEnabled: true }],
  ])('settings %j start the capture with %j', async (settings, expected) => {
    const started: Record<string, unknown>[] = []
    installFakeShell({
      capture_status: () => ({ recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: null }),
      start_meeting_capture: (args) => {
        started.push(args ?? {})
        return { recording: true, paused: false, meeting_id: 'rec-c', duration_ms: 0, file_path: '/tmp/c.wav' }
      },
    })
    recapServer(settings)
    renderApp('/recap/rec-c')
    await userEvent.click(await screen.findByRole('button', { name: 'recap.bar.startRecording' }))
    await waitFor(() => expect(started).toHaveLength(1))
    expect(started[0]).toEqual({ meetingId: 'rec-c', language: expect.any(String), ...expected })
  })
})

describe('the transcript popover', () => {
  it('opens from its button, closes when a question to the recap chat starts, and is closed on another recap', async () => {
    installFakeShell({ capture_status: () => ({ recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: null }) })
    recapServer()
    // the answer is held, so the chat stays busy
    let release: () => void = () => {}
    server.use(
      http.get(`${BACKEND}/api/recap/:id`, ({ params }) => HttpResponse.json(recap(String(params.id), { synthesis: 'What was decided.' }))),
      http.get(`${BACKEND}/api/recap/:id/transcript`, () => HttpResponse.json([{ speaker: 'me', start: 0, end: 1, content: 'we ship on friday' }])),
      http.post(`${BACKEND}/api/status/:name`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/conversations`, () => HttpResponse.json({})),
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [] })),
      http.get(`${BACKEND}/conversations/:id`, () => HttpResponse.json({}, { status: 404 })),
      http.patch(`${BACKEND}/conversations/:id/flags`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/chat/agent/completions/`, async () => {
        await new Promise<void>((r) => (release = r))
        const done = ['{"type":"start"}', '{"type":"finish"}', '[DONE]'].map((d) => `data: ${d}\n\n`).join('')
        return new HttpResponse(done, { headers: { 'Content-Type': 'text/event-stream' } })
      }),
    )
    const user = userEvent.setup()
    renderApp('/recap/rec-d')
    await screen.findByDisplayValue('rec-d')
    const toggle = await screen.findByRole('button', { name: 'recap.toggleTranscript' })
    await user.click(toggle)
    expect(await screen.findByTestId('transcript-panel')).toBeInTheDocument()
    expect(toggle).toHaveAttribute('aria-pressed', 'true')
    expect(await screen.findByText('we ship on friday')).toBeInTheDocument()

    // asked without focusing outside the popover (which closes it on its own)
    const ask = screen.getByRole('textbox', { name: 'recap.chat.placeholder' })
    fireEvent.change(ask, { target: { value: 'what was decided?' } })
    fireEvent.keyDown(ask, { key: 'Enter' })
    await waitFor(() => expect(screen.queryByTestId('transcript-panel')).not.toBeInTheDocument())
    expect(toggle).toHaveAttribute('aria-pressed', 'false')
    release()

    await user.click(toggle)
    expect(await screen.findByTestId('transcript-panel')).toBeInTheDocument()
    act(() => void navigate('/recap/rec-e'))
    await screen.findByDisplayValue('rec-e')
    expect(screen.queryByTestId('transcript-panel')).not.toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'recap.toggleTranscript' })).toHaveAttribute('aria-pressed', 'false')
  })
})

describe('the recap list date chip', () => {
  it('opens a month calendar: a day chosen there hides later recaps and shows on the chip', async () => {
    installFakeShell({ capture_status: () => ({ recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: null }) })
    recapServer()
    const now = new Date().toISOString()
    server.use(
      http.get(`${BACKEND}/api/recap/list`, () => HttpResponse.json({ items: [recap('rec-today', { title: 'Made today', created_at: now, start: now })] })),
      http.get(`${BACKEND}/api/recap/starting-soon`, () => HttpResponse.json({ items: [] })),
    )
    renderWithApp(
      <Routes>
        <Route path="/recap" element={<RecapListPage />} />
      </Routes>,
      { route: '/recap', locale: 'en', frame: ShellFrame },
    )
    expect(await screen.findByText('Made today')).toBeInTheDocument()
    const user = userEvent.setup()
    await user.click(screen.getByTestId('date-chip'))
    await user.click(await screen.findByRole('button', { name: /previous month/i }))
    const grid = screen.getByRole('grid')
    await user.click(within(grid).getAllByRole('button', { name: /15/ })[0])
    const last = new Date()
    last.setDate(1)
    last.setMonth(last.getMonth() - 1)
    last.setDate(15)
    await waitFor(() => expect(screen.queryByText('Made today')).not.toBeInTheDocument())
    expect(screen.getByTestId('date-chip')).toHaveTextContent(format(last, 'd MMM'))
  })
})
