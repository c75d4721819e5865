// The recap area in French: no English text of its dictionary shows, in the page, the bar, the chat,
// the highlights, the recording card or the meeting card.
import { act, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import type { ReactNode } from 'react'
import { Route, Routes } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { KnowledgeDialogsProvider } from '@/features/knowledge'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { englishShown } from '@/test/english'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import type { Recap, RecapStatus } from './api'
import { MeetingCardWindow } from './MeetingCardWindow'
import { RecapCard } from './RecapCard'
import { CaptureHealthDot } from './RecapBar'
import RecapDetailPage from './RecapDetailPage'
import { en } from './texts.en'
import { fr } from './texts.fr'

/** The English texts that French says otherwise (placeholders cut out: the fixed parts are looked for). */
function englishOnly(): string[] {
  const out: string[] = []
  const walk = (a: unknown, b: unknown) => {
    if (typeof a === 'string') {
      if (a !== b) out.push(...a.split(/\{\{\w+\}\}/).map((p) => p.trim()).filter((p) => p.length >= 2))
      return
    }
    for (const k of Object.keys(a as object)) walk((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])
  }
  walk(en.recap, fr.recap)
  return out
}

/** Everything a user reads or hears: the text and the labels, titles and placeholders. */
function shown(): string {
  const attrs = [...document.querySelectorAll('[aria-label],[title],[placeholder]')].flatMap((el) =>
    ['aria-label', 'title', 'placeholder'].map((a) => el.getAttribute(a) ?? ''),
  )
  return [document.body.textContent ?? '', ...attrs].join('\n')
}

/** A whole-word match, so "Transcript" is not found in "Transcription". */
const found = (text: string, english: string) =>
  new RegExp(`(^|[^\\p{L}])${english.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^\\p{L}])`, 'u').test(text)

function expectNoEnglish() {
  const text = shown()
  expect(englishOnly().filter((e) => found(text, e))).toEqual([])
}

const recap = (id: string, extra: Partial<Recap> = {}): Recap => ({ id, type: 'wyk-live', title: id, notes: '', synthesis: null, status: null, ...extra })
const capture = (meetingId: string | null) => ({ recording: meetingId !== null, paused: false, meeting_id: meetingId, duration_ms: 65_000, file_path: null })

beforeEach(() => resetBackendClientForTests())
afterEach(() => {
  vi.restoreAllMocks()
  delete (window as { __WYK__?: unknown }).__WYK__
})

// the main window's frame, with the contexts manager the chat's contexts dialog leads to
function Frame({ children }: { children: ReactNode }) {
  return (
    <ShellFrame>
      <KnowledgeDialogsProvider>{children}</KnowledgeDialogsProvider>
    </ShellFrame>
  )
}

describe('the recap area in French', () => {
  function page(id: string, served: Recap, recordingId: string | null) {
    installFakeShell({ capture_status: () => capture(recordingId) })
    server.use(
      ...cloudHandlers({ settings: { language: 'fr' } }),
      http.get(`${BACKEND}/api/recap/list`, () => HttpResponse.json({ items: [] })),
      http.get(`${BACKEND}/api/recap/:id`, () => HttpResponse.json(served)),
      http.post(`${BACKEND}/api/recap/:id/live-highlights`, () => HttpResponse.json({})),
      http.get(`${BACKEND}/api/contexts`, () => HttpResponse.json([])),
    )
    renderWithApp(
      <Routes>
        <Route path="/recap/:id" element={<RecapDetailPage />} />
      </Routes>,
      { route: `/recap/${id}`, locale: 'fr', frame: Frame },
    )
  }

  it('recording: the bar, its health dots, the live chat box and the highlights', async () => {
    page('rec-a', recap('rec-a'), 'rec-a')
    await screen.findByRole('button', { name: fr.recap.bar.stopRecording })
    await userEvent.click(screen.getByRole('button', { name: fr.recap.openHighlights }))
    await screen.findByText(fr.recap.timeline.listening)
    await userEvent.click(screen.getByRole('textbox', { name: fr.recap.chat.placeholderLive }))
    await screen.findByText(fr.recap.chat.whatDidIMissLabel)
    expectNoEnglish()
  })

  it('finished: the quick prompts and the empty highlights of a meeting that is over', async () => {
    page('rec-b', recap('rec-b', { synthesis: 'Fini.', status: { status: 'completed', step: 'synthesis' } }), null)
    await userEvent.click(await screen.findByRole('button', { name: fr.recap.openHighlights }))
    await screen.findByText(fr.recap.timeline.finished)
    await userEvent.click(screen.getByRole('textbox', { name: fr.recap.chat.placeholder }))
    await screen.findByText(fr.recap.chat.actionItemsLabel)
    expectNoEnglish()
  })

  it("the chat's contexts dialog, without contexts yet", async () => {
    page('rec-f', recap('rec-f', { synthesis: 'Fini.', status: { status: 'completed', step: 'synthesis' } }), null)
    await userEvent.click(await screen.findByRole('textbox', { name: fr.recap.chat.placeholder }))
    await userEvent.click(screen.getByRole('button', { name: fr.recap.chat.context }))
    await screen.findByText(fr.recap.chat.noContexts)
    expectNoEnglish()
  })

  it("a channel's health dot says why, the system audio named as such", () => {
    const health = (capture: string, detail: string) => ({ capture, stream: 'ok', detail, ts: 0, recoverable: true })
    renderWithApp(
      <>
        <CaptureHealthDot label="Système" channel="system" health={health('failed', '3 WASAPI failures in 60s')} />
        <CaptureHealthDot label="Système" channel="system" health={health('stalled', 'no audio for 500ms')} />
      </>,
      { locale: 'fr' },
    )
    expect(screen.getAllByRole('img').map((dot) => dot.getAttribute('title'))).toEqual([
      'Système : en échec — 3 échecs de l’audio système en 60 s',
      'Système : bloqué — aucun son depuis 500 ms',
    ])
    expect(englishShown(['WASAPI', 'no audio', 'failures'])).toEqual([])
  })

  it('processing: the step label', async () => {
    page('rec-c', recap('rec-c', { status: { status: 'pending', step: 'transcription' } as RecapStatus }), null)
    await screen.findByText(`${fr.recap.step.transcription} · en file`)
    expectNoEnglish()
  })
})

describe('the cards in French', () => {
  it('the recording card, collapsed then expanded', async () => {
    installFakeShell({ capture_status: () => capture('rec-d') })
    server.use(http.get(`${BACKEND}/api/recap/:id`, () => HttpResponse.json(recap('rec-d'))))
    const props = { recapId: 'rec-d', filePath: null, onRequestExpand: () => {}, onRequestCollapse: () => {}, onDismiss: () => {} }
    const { rerender } = renderWithApp(<RecapCard {...props} expanded={false} />, { locale: 'fr' })
    await screen.findByText(fr.recap.card.clickToAddNotes)
    expectNoEnglish()
    rerender(<RecapCard {...props} expanded />)
    await screen.findByText(fr.recap.card.notesSavedOnStop)
    expectNoEnglish()
  })

  it('the meeting card', async () => {
    const fake = installFakeShell({})
    server.use(http.get(`${BACKEND}/settings`, () => HttpResponse.json({ language: 'fr' })))
    renderWithApp(<MeetingCardWindow />, { locale: 'fr', toaster: false })
    await waitFor(() => expect(fake.listeners.get('meeting-card:show')?.size).toBe(1))
    act(() => fake.fire('meeting-card:show', { recap_id: 'r1', title: '', meeting_url: 'https://meet.example/abc' }))
    await screen.findByText(fr.recap.meetingCard.inProgress)
    expectNoEnglish()
  })
})
