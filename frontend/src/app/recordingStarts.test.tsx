// The three places that start a recording (the recap page, a note page, the quick-chat bar's ">record"):
// each starts the capture with the microphone and echo choice saved in the settings, and each shows the
// live recap card in the cards window.
import { screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { runQuickChatAction } from '@/features/quick-chat'
import { AppShell } from '@/features/shell'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { AppRoutes } from './AppRoutes'

const settings = { mic_device_label: 'USB Mic', recap_aec_enabled: false }

beforeEach(() => {
  localStorage.clear()
  resetBackendClientForTests()
  server.use(
    ...cloudHandlers({ settings }),
    http.post(`${BACKEND}/api/recap/create`, () => HttpResponse.json({ id: 'rec-new' }, { status: 201 })),
    http.get(`${BACKEND}/api/recap/list`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/recap/starting-soon`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/recap/:id`, ({ params }) => HttpResponse.json({ id: params.id, type: 'wyk-live', title: 'Sync', status: null })),
    http.patch(`${BACKEND}/api/recap/:id`, () => HttpResponse.json({})),
    http.post(`${BACKEND}/api/recap/:id/live-highlights`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/api/notes/folders`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/notes/list`, () => HttpResponse.json({ items: [] })),
    http.get(`${BACKEND}/api/notes/n1`, () => HttpResponse.json({ id: 'n1', title: 'Standup', body: '', folder_id: null, created_at: new Date().toISOString() })),
  )
})
afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

const openPage = (path: string, button: string) => async () => {
  renderWithApp(
    <AppShell>
      <AppRoutes />
    </AppShell>,
    { route: path, locale: 'keys', frame: ShellFrame },
  )
  await userEvent.click(await screen.findByRole('button', { name: button }))
}

describe('every recording start', () => {
  it.each([
    ['the recap page', openPage('/recap/rec-new', 'recap.bar.startRecording'), expect.any(String)],
    ['a note page', openPage('/notes/n1', 'note.record'), expect.any(String)],
    ['the quick-chat bar', () => runQuickChatAction('record_with_notes'), null],
  ])('from %s: the saved microphone and echo choice, then the live card', async (_, start, language) => {
    const started: Record<string, unknown>[] = []
    let recording = false
    const { shell } = installFakeShell({
      capture_status: () => ({ recording, paused: false, meeting_id: recording ? 'rec-new' : null, duration_ms: 0, file_path: null }),
      start_meeting_capture: (args) => {
        started.push(args ?? {})
        recording = true
        return { recording: true, paused: false, meeting_id: 'rec-new', duration_ms: 0, file_path: '/rec/rec-new.wav' }
      },
      show_chat_cards: () => null,
      hide_quick_chat: () => null,
      show_main_window: () => null,
    })
    await start()
    await waitFor(() => expect(started).toHaveLength(1))
    expect(started[0]).toEqual({ meetingId: 'rec-new', language, micDeviceLabel: 'USB Mic', aecEnabled: false })
    await waitFor(() => expect(shell.emit).toHaveBeenCalledWith('wyk:recap-card-open', { recapId: 'rec-new', filePath: '/rec/rec-new.wav' }))
    expect(vi.mocked(shell.invoke).mock.calls.map(([command]) => command)).toContain('show_chat_cards')
  })
})
