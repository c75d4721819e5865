import { act, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetBackendClientForTests } from '@/lib/api'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import type { RecapStatus } from './api'
import { loadRecapAutosave } from './autosave'
import { CARD_CLOSE_DELAY_MS, formatCardDuration, formatRecapNotes, RecapCard } from './RecapCard'
import { stopFromCard } from './stopCapture'

beforeEach(() => resetBackendClientForTests())
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  delete (window as { __WYK__?: unknown }).__WYK__
})

describe('card texts', () => {
  it.each([
    [['a', '  ', 'b'], '### NOTE 1\na\n\n### NOTE 2\nb'],
    [['  hello  '], '### NOTE 1\nhello'],
    [['', ' \n '], ''],
    [[], ''],
  ])('formatRecapNotes(%j)', (texts, out) => expect(formatRecapNotes(texts)).toBe(out))

  it.each([
    [0, '0:00'],
    [-5, '0:00'],
    [999, '0:00'],
    [65_000, '1:05'],
    [4_500_000, '75:00'],
  ])('formatCardDuration(%i) = %s', (ms, text) => expect(formatCardDuration(ms)).toBe(text))
})

describe("the card's Stop", () => {
  /** What the card sent, read when Stop returns (its requests start before it does). */
  function sent() {
    const spy = vi.spyOn(globalThis, 'fetch')
    return () =>
      spy.mock.calls.map(([url, init]) => `${init?.method ?? 'GET'} ${String(url).replace(BACKEND, '')} ${String(init?.body ?? '')}`)
  }
  const reject = (text: string) => () => Promise.reject(text)

  it.each([
    ['notes trimmed, the answer names the file', '  hello  ', async () => ({ file_path: '/r/a.wav' }), '/r/last.wav', true, [
      'PATCH /api/recap/r%2F1 {"notes":"### NOTE 1\\nhello"}',
      'POST /api/recap/upload/r%2F1 {"file_path":"/r/a.wav"}',
    ]],
    ['blank notes, no file in the answer: the last known one', '  ', async () => ({ file_path: null }), '/r/last.wav', true, [
      'POST /api/recap/upload/r%2F1 {"file_path":"/r/last.wav"}',
    ]],
    ['no file anywhere: nothing uploaded, still processing', '', async () => ({}), null, true, []],
    ['the stop fails: stays recording', 'kept', reject('No recording in progress'), '/r/last.wav', false, []],
    ['the stop fails but names its file: goes on with it', '', reject('Failed to finalise (file_path: /r/x.wav)'), null, true, [
      'POST /api/recap/upload/r%2F1 {"file_path":"/r/x.wav"}',
    ]],
  ] as const)('%s', async (_name, notes, stop, lastFilePath, moved, requests) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    server.use(
      http.patch(`${BACKEND}/api/recap/:id`, () => HttpResponse.json({})),
      http.post(`${BACKEND}/api/recap/upload/:id`, () => HttpResponse.json({})),
    )
    const requestsSent = sent()
    expect(await stopFromCard({ recapId: 'r/1', notes, lastFilePath, stop })).toBe(moved)
    expect(requestsSent()).toEqual(requests)
  })
})

describe("the card's Stop when requests fail", () => {
  beforeEach(() => localStorage.clear())
  it('retries a failed upload, keeps the file path, and marks the recording uploaded', async () => {
    let uploads = 0
    server.use(
      http.post(`${BACKEND}/api/recap/upload/:id`, () => (++uploads === 1 ? HttpResponse.json({ detail: 'busy' }, { status: 503 }) : HttpResponse.json({}))),
    )
    const onStopped = vi.fn()
    const onUploadFailed = vi.fn()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const stopping = stopFromCard({ recapId: 'r', notes: '', lastFilePath: null, stop: async () => ({ file_path: '/r/a.wav' }), onStopped, onUploadFailed })
    await waitFor(() => expect(onStopped).toHaveBeenCalled())
    expect(loadRecapAutosave('r')).toMatchObject({ filePath: '/r/a.wav', status: 'stopped' })
    expect(await stopping).toBe(true)
    expect(uploads).toBe(2)
    expect(onUploadFailed).not.toHaveBeenCalled()
    expect(loadRecapAutosave('r')).toMatchObject({ filePath: '/r/a.wav', status: 'uploaded' })
  })

  it('tells the card when the typed notes could not be saved', async () => {
    server.use(
      http.patch(`${BACKEND}/api/recap/:id`, () => HttpResponse.json({ detail: 'down' }, { status: 500 })),
      http.post(`${BACKEND}/api/recap/upload/:id`, () => HttpResponse.json({})),
    )
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const onNotesFailed = vi.fn()
    expect(await stopFromCard({ recapId: 'r', notes: 'decisions', lastFilePath: '/r/b.wav', stop: async () => ({}), onNotesFailed })).toBe(true)
    expect(onNotesFailed).toHaveBeenCalledTimes(1)
    expect(loadRecapAutosave('r')?.status).toBe('uploaded')
  })
})

describe('RecapCard', () => {
  function serve(statuses: (RecapStatus | null)[]) {
    let n = 0
    server.use(
      http.get(`${BACKEND}/api/recap/:id`, ({ params }) =>
        HttpResponse.json({ id: params.id, title: 'Standup', status: statuses[Math.min(n++, statuses.length - 1)] }),
      ),
    )
  }
  const card = (recapId: string) => {
    const props = { recapId, filePath: null, expanded: false, onRequestExpand: vi.fn(), onRequestCollapse: vi.fn(), onDismiss: vi.fn() }
    renderWithApp(<RecapCard {...props} />)
    return props
  }

  it('moves to processing when its recording is stopped elsewhere, and closes 6 s after the recap is done, once', async () => {
    // Fake time moves only by `step`; real time only lets requests answer.
    const realSetTimeout = globalThis.setTimeout
    const yieldReal = () => new Promise((r) => realSetTimeout(r, 5))
    vi.useFakeTimers()
    let fakeNow = 0
    const step = async (ms = 50) => {
      await act(() => vi.advanceTimersByTimeAsync(ms))
      fakeNow += ms
      await act(yieldReal)
    }
    const until = async (test: () => boolean, what: string) => {
      for (let i = 0; i < 2000 && !test(); i++) await step()
      if (!test()) throw new Error(`never: ${what}`)
    }
    let recording = true
    const closes: number[] = []
    const { shell } = installFakeShell({
      capture_status: () => ({ recording, paused: false, meeting_id: 'r1', duration_ms: 65_000, file_path: '/r/r1.wav' }),
    })
    shell.emit = vi.fn(async (event: string) => void (event === 'wyk:recap-card-close' && closes.push(fakeNow)))
    serve([{ status: 'completed', step: 'synthesis', progress: 100 }])
    card('r1')
    await until(() => screen.queryByTestId('recap-card-elapsed')?.textContent === '1:05', 'elapsed time')
    recording = false
    await until(() => screen.queryByTestId('recap-card-step')?.textContent === 'Done', 'processing face, done')
    expect(screen.getByTestId('recap-card')).toHaveAttribute('data-phase', 'processing')
    const doneAt = fakeNow
    await until(() => closes.length > 0, 'close event')
    expect(closes[0] - doneAt).toBeGreaterThanOrEqual(CARD_CLOSE_DELAY_MS - 250)
    expect(closes[0] - doneAt).toBeLessThanOrEqual(CARD_CLOSE_DELAY_MS)
    await step(CARD_CLOSE_DELAY_MS * 2)
    expect(closes).toHaveLength(1)
  })

  it("a card for one recap while another records never moves on by itself", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const { shell } = installFakeShell({
      capture_status: () => ({ recording: true, paused: false, meeting_id: 'other', duration_ms: 5000, file_path: '/r/other.wav' }),
    })
    serve([null])
    card('mine')
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('capture_status', undefined))
    await act(() => vi.advanceTimersByTimeAsync(4100))
    expect(screen.getByTestId('recap-card')).toHaveAttribute('data-phase', 'recording')
  })
})
