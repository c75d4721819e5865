import { act, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetBackendClientForTests } from '@/lib/api'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { ChatCardsWindow } from './ChatCardsWindow'

beforeEach(() => resetBackendClientForTests())
afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

type CaptureStatus = { recording: boolean; paused: boolean; meeting_id: string | null; duration_ms: number; file_path: string | null }

/** The window on a fake shell whose capture status is given, with the given running chats. */
function renderCards(captureStatus: () => CaptureStatus | Promise<CaptureStatus>, running: { id: string; title: string }[] = [], calls: string[] = []) {
  const fake = installFakeShell({
    capture_status: captureStatus,
    resize_chat_cards: (a) => (calls.push(`resize ${String(a?.width)}x${String(a?.height)}`), null),
    hide_chat_cards: () => (calls.push('hide'), null),
  })
  server.use(
    http.get(`${BACKEND}/settings`, () => HttpResponse.json({})),
    http.get(`${BACKEND}/api/status/running`, () => HttpResponse.json({ running: running.map((r) => ({ ...r, kind: 'chat', phase: 'thinking' })) })),
  )
  renderWithApp(<ChatCardsWindow />, { locale: 'keys' })
  return fake
}

/** The window with a recording of "rec-1" under way and the given running chats. */
function setup(running: { id: string; title: string }[] = []) {
  const calls: string[] = []
  let statusPolls = 0
  let recording = true
  const fake = renderCards(() => {
    statusPolls++
    return { recording, paused: false, meeting_id: 'rec-1', duration_ms: 3000, file_path: '/r/rec-1.wav' }
  }, running, calls)
  return { calls, fire: fake.fire, polls: () => statusPolls, stopRecording: () => (recording = false) }
}

describe('the recording card in the cards window', () => {
  it('opens from the capture status, expands, and once dismissed stays away while the recording runs', async () => {
    const { calls, polls } = setup()
    expect(await screen.findByTestId('recap-card')).toHaveAttribute('data-phase', 'recording')
    await waitFor(() => expect(calls.at(-1)).toBe('resize 340x76'))
    await userEvent.click(screen.getByTitle('recap.card.clickToAddNotes'))
    await waitFor(() => expect(calls.at(-1)).toBe('resize 440x540'))
    await userEvent.click(screen.getByRole('button', { name: 'recap.card.close' }))
    await waitFor(() => expect(calls).toContain('hide'))
    expect(screen.queryByTestId('recap-card')).toBeNull()
    const after = polls()
    await waitFor(() => expect(polls()).toBeGreaterThan(after + 1))
    expect(screen.queryByTestId('recap-card')).toBeNull()
    expect(screen.getByText('chatCards.noRunning')).toBeInTheDocument()
  })

  it('sits above the chats; closing the last chat keeps the window while the recording runs', async () => {
    const { calls, fire, stopRecording } = setup([{ id: 'c1', title: 'Plan the week' }])
    await screen.findByText('Plan the week')
    expect(await screen.findByTestId('recap-card')).toBeInTheDocument()
    await waitFor(() => expect(calls.at(-1)).toBe('resize 340x144'))
    const [recap, chat] = screen.getAllByTestId(/recap-card$|chat-card-row/)
    expect(recap).toHaveAttribute('data-testid', 'recap-card')
    expect(chat).toHaveAttribute('data-conversation', 'c1')
    // the row's buttons are drawn again once their tooltips have loaded: a click on the first ones can be lost
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'common.close' })[0]).toHaveAttribute('data-state'))
    await userEvent.click(screen.getAllByRole('button', { name: 'common.close' })[0])
    await waitFor(() => expect(screen.queryByText('Plan the week')).toBeNull())
    expect(calls).not.toContain('hide')
    // once the recording has ended, the recap card's own close event empties the slot, and the window,
    // with no chat left, goes too
    stopRecording()
    act(() => fire('wyk:recap-card-close'))
    await waitFor(() => expect(screen.queryByTestId('recap-card')).toBeNull())
    await waitFor(() => expect(calls).toContain('hide'))
  })

  it('a status asked before the card closed, answered after, does not bring it back', async () => {
    const held: (() => void)[] = []
    let hold = false
    const fake = renderCards(() => {
      const status = { recording: true, paused: false, meeting_id: 'rec-1', duration_ms: 3000, file_path: '/r/rec-1.wav' }
      return hold ? new Promise<CaptureStatus>((answer) => held.push(() => answer(status))) : status
    })
    await screen.findByTestId('recap-card')
    hold = true
    await waitFor(() => expect(held).not.toHaveLength(0))
    act(() => fake.fire('wyk:recap-card-close'))
    expect(screen.queryByTestId('recap-card')).toBeNull()
    await act(async () => {
      for (const answer of held.splice(0)) answer()
      await new Promise((r) => setTimeout(r, 0))
    })
    expect(screen.queryByTestId('recap-card')).toBeNull()
  })
})

describe('the hidden cards window', () => {
  it('asks nothing while hidden: a recording\'s event opens its card, and showing the window asks at once', async () => {
    let shown: DocumentVisibilityState = 'hidden'
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => shown)
    let runningPolls = 0
    const count = ({ request }: { request: Request }) => {
      if (request.url.endsWith('/api/status/running')) runningPolls++
    }
    server.events.on('request:start', count)
    try {
      const { fire, polls } = setup()
      // shown, the window would have asked both as it mounted
      expect(await screen.findByText('chatCards.noRunning')).toBeInTheDocument()
      expect([polls(), runningPolls]).toEqual([0, 0])
      act(() => fire('wyk:recap-card-open', { recapId: 'rec-1', filePath: '/r/rec-1.wav' }))
      expect(await screen.findByTestId('recap-card')).toHaveAttribute('data-phase', 'recording')
      expect(runningPolls).toBe(0)
      act(() => {
        shown = 'visible'
        document.dispatchEvent(new Event('visibilitychange'))
      })
      await waitFor(() => expect(polls()).toBeGreaterThan(0))
      await waitFor(() => expect(runningPolls).toBeGreaterThan(0))
    } finally {
      visibility.mockRestore()
      server.events.removeListener('request:start', count)
    }
  })
})

describe('a recording that did not start', () => {
  it('shows why on its card, which closes', async () => {
    const fake = renderCards(() => ({ recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: null }))
    act(() => fake.fire('wyk:recap-card-open', { recapId: 'r9', filePath: null, startError: 'No microphone found' }))
    const card = await screen.findByRole('alert')
    expect(card).toHaveTextContent('recap.recordingNotStarted')
    expect(card).toHaveTextContent('No microphone found')
    await userEvent.click(screen.getByRole('button', { name: 'recap.closeCard' }))
    expect(screen.queryByRole('alert')).toBeNull()
  })
})
