import { waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, expect, it } from 'vitest'
import { cloudHandlers } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderHookWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { useRecordingRecovery } from './useRecordingRecovery'

afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

it('a recording the app stopped in the middle of is sent to processing once; planned, finished and running ones are not', async () => {
  const start = '2026-01-05T10:00:00.000Z'
  const uploads: string[] = []
  server.use(
    ...cloudHandlers(),
    http.get(`${BACKEND}/api/recap/list`, () =>
      HttpResponse.json({
        items: [
          { id: 'cut', type: 'wyk-live', start, end: null, status: null },
          { id: 'planned', type: 'teams', start, end: null, status: null, event: { meeting_url: 'https://meet.example.com/x' } },
          { id: 'processed', type: 'wyk-live', start, end: null, status: { status: 'completed', step: 'synthesis' }, synthesis: 'Done.' },
          { id: 'stopped', type: 'wyk-live', start, end: '2026-01-05T10:30:00.000Z', status: null },
          { id: 'never-started', type: 'wyk-live', start: null, end: null, status: null },
          { id: 'running', type: 'wyk-live', start, end: null, status: null },
        ],
      }),
    ),
    http.post(`${BACKEND}/api/recap/upload/:id`, ({ params }) => (uploads.push(String(params.id)), HttpResponse.json({}, { status: 202 }))),
  )
  installFakeShell({ capture_status: () => ({ recording: true, paused: false, meeting_id: 'running', duration_ms: 1000, file_path: '/rec/running.wav' }) })
  renderHookWithApp(() => useRecordingRecovery())
  await waitFor(() => expect(uploads).toEqual(['cut']))
})
