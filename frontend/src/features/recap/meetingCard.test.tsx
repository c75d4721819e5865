import { act, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetBackendClientForTests } from '@/lib/api'
import { WorkspaceIdProvider } from '@/lib/workspace'
import { installFakeShell } from '@/test/fakeShell'
import { renderHookWithApp, renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { decideMeetingCard, meetingLink, recordDismissal, type SoonRecap, type TriggerState } from './meetingCard'
import { MeetingCardWindow } from './MeetingCardWindow'
import { nextMeetingCardCheck, useMeetingCardTrigger } from './useMeetingCardTrigger'

const T0 = Date.parse('2026-12-14T10:00:00Z')
const soon = (id: string, startMs: number | null, url: string | null = null): SoonRecap => ({
  id,
  title: `Meeting ${id}`,
  start: startMs === null ? 'not a date' : new Date(startMs).toISOString(),
  event: { meeting_url: url },
})
const fresh = (): TriggerState => ({ dismissed: new Map(), shown: null })

afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

describe('meeting card decision', () => {
  it('shows a recap once it comes within a minute of its start, once, and hides it a minute after', () => {
    const s = fresh()
    const list = [soon('a', T0)]
    expect(decideMeetingCard(s, list, T0 - 61_000)).toBeNull()
    expect(decideMeetingCard(s, list, T0 - 60_000)).toEqual({
      kind: 'show',
      payload: { recap_id: 'a', title: 'Meeting a', starts_at_iso: '2026-12-14T10:00:00.000Z', meeting_url: null },
    })
    expect(decideMeetingCard(s, list, T0 - 59_000)).toBeNull()
    expect(decideMeetingCard(s, list, T0 + 60_000)).toBeNull()
    expect(decideMeetingCard(s, list, T0 + 61_000)).toEqual({ kind: 'hide' })
    expect(decideMeetingCard(s, list, T0 + 62_000)).toBeNull()
  })

  it('a dismissed recap stays away for ten minutes; the next one in order is shown at the next tick', () => {
    const s = fresh()
    const list = [soon('a', T0), soon('b', T0 + 30_000)]
    expect(decideMeetingCard(s, list, T0)).toMatchObject({ kind: 'show', payload: { recap_id: 'a' } })
    recordDismissal(s, 'a', T0)
    expect(s.shown).toBeNull()
    expect(decideMeetingCard(s, list, T0 + 1000)).toMatchObject({ kind: 'show', payload: { recap_id: 'b' } })
    recordDismissal(s, 'b', T0 + 1000)
    expect(decideMeetingCard(s, list, T0 + 2000)).toBeNull()
    // a dismissal older than ten minutes is forgotten (the recap qualifies again when still in its window)
    const late = [soon('a', T0 + 600_001)]
    expect(decideMeetingCard(s, late, T0 + 600_001)).toMatchObject({ kind: 'show', payload: { recap_id: 'a' } })
    expect(s.dismissed.has('a')).toBe(false)
  })

  it('a missing or unreadable start never qualifies; no list hides a shown card', () => {
    const s = fresh()
    expect(decideMeetingCard(s, [soon('x', null), { id: 'y' }], T0)).toBeNull()
    decideMeetingCard(s, [soon('a', T0)], T0)
    expect(decideMeetingCard(s, undefined, T0)).toEqual({ kind: 'hide' })
  })

  it('the next check is the nearest entry into or exit from a minute, or a dismissal forgotten', () => {
    const s = fresh()
    const list = [soon('a', T0), soon('b', T0 + 300_000), soon('x', null)]
    expect(nextMeetingCardCheck(s, list, T0 - 120_000)).toBe(T0 - 60_000)
    expect(nextMeetingCardCheck(s, list, T0)).toBe(T0 + 60_001)
    expect(nextMeetingCardCheck(s, list, T0 + 60_001)).toBe(T0 + 240_000)
    expect(nextMeetingCardCheck(s, list, T0 + 400_000)).toBeNull()
    recordDismissal(s, 'a', T0 + 400_000)
    expect(nextMeetingCardCheck(s, list, T0 + 400_000)).toBe(T0 + 1_000_001)
    expect(nextMeetingCardCheck(fresh(), undefined, T0)).toBeNull()
  })

  it.each([
    ['https://meet.example/abc-defg', 'https://meet.example/abc-defg'],
    ['  http://meet.example/x  ', 'http://meet.example/x'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<script>1</script>', null],
    ['wyk://auth/callback?code=1', null],
    ['smb://share/x', null],
    ['https://meet.example@evil.example/', null],
    ['https://', null],
    ['meet.example/abc', null],
    ['', null],
    [null, null],
  ])('meeting address %j → %j', (url, link) => expect(meetingLink(url)).toBe(link))
})

describe('MeetingCardWindow', () => {
  beforeEach(() => resetBackendClientForTests())
  const payload = (url: string | null, title = 'Weekly sync') => ({ recap_id: 'r/1', title, starts_at_iso: '2026-12-14T10:00:00Z', meeting_url: url })

  function setup(failOpen = false) {
    const calls: string[] = []
    const fake = installFakeShell({
      'plugin:shell|open': (a) => {
        calls.push(`open ${String(a?.path)}`)
        if (failOpen) throw 'no handler'
        return null
      },
      show_main_window: () => (calls.push('main'), null),
      hide_meeting_card: () => (calls.push('hide'), null),
    })
    server.use(http.get(`${BACKEND}/settings`, () => HttpResponse.json({})))
    fake.shell.emit = async (event: string, p?: unknown) => void calls.push(`emit ${event} ${JSON.stringify(p)}`)
    // as in its window: no language provider and no toaster
    renderWithApp(<MeetingCardWindow />, { toaster: false })
    return { calls, fire: fake.fire, listeners: fake.listeners }
  }
  const show = async (fire: (e: string, p?: unknown) => void, listeners: Map<string, Set<unknown>>, p: unknown) => {
    await waitFor(() => expect(listeners.get('meeting-card:show')?.size).toBe(1))
    act(() => fire('meeting-card:show', p))
  }

  it('opens the meeting, then the recap in the main window, then hides', async () => {
    const { calls, fire, listeners } = setup()
    await show(fire, listeners, payload('https://meet.example/abc'))
    expect(screen.getByText('Meeting starting')).toBeInTheDocument()
    expect(screen.getByTestId('meeting-card-title')).toHaveTextContent('Weekly sync')
    await userEvent.click(screen.getByRole('button', { name: 'Open meet & WYK' }))
    await waitFor(() => expect(calls).toContain('hide'))
    expect(calls).toEqual(['open https://meet.example/abc', 'main', 'emit wyk:focus-recap "r/1"', 'hide'])
  })

  it('refuses a meeting address that is not a web address: only the recap opens', async () => {
    const { calls, fire, listeners } = setup()
    await show(fire, listeners, payload('javascript:alert(1)', '   '))
    expect(screen.getByTestId('meeting-card-title')).toHaveTextContent('Meeting in progress')
    await userEvent.click(screen.getByRole('button', { name: 'Open WYK' }))
    await waitFor(() => expect(calls).toContain('hide'))
    expect(calls).toEqual(['main', 'emit wyk:focus-recap "r/1"', 'hide'])
  })

  it('a meeting address that cannot be opened only hides the card; dismiss reports the recap and hides', async () => {
    const { calls, fire, listeners } = setup(true)
    await show(fire, listeners, payload('https://meet.example/abc'))
    await userEvent.click(screen.getByRole('button', { name: 'Open meet & WYK' }))
    await waitFor(() => expect(calls).toContain('hide'))
    expect(calls).toEqual(['open https://meet.example/abc', 'hide'])
    calls.length = 0
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    await waitFor(() => expect(calls).toContain('hide'))
    expect(calls).toEqual(['emit meeting-card:dismiss "r/1"', 'hide'])
    act(() => fire('meeting-card:hide'))
    expect(screen.getByTestId('meeting-card-title')).toHaveTextContent('Meeting in progress')
    expect(screen.getByRole('button', { name: 'Open WYK' })).toBeInTheDocument()
  })
})

describe('useMeetingCardTrigger', () => {
  beforeEach(() => resetBackendClientForTests())

  it('shows the first recap starting now once, and the next one after a dismissal', async () => {
    const now = Date.now()
    server.use(
      http.get(`${BACKEND}/api/recap/starting-soon`, () =>
        HttpResponse.json({ items: [soon('a', now, 'https://meet.example/a'), soon('b', now + 10_000)] }),
      ),
    )
    const shown: unknown[] = []
    const { fire, listeners } = installFakeShell({
      show_meeting_card: (a) => (shown.push(a?.payload), null),
      hide_meeting_card: () => null,
    })
    const frame = ({ children }: { children: ReactNode }) => <WorkspaceIdProvider value="acc_1">{children}</WorkspaceIdProvider>
    renderHookWithApp(() => useMeetingCardTrigger(), { frame, locale: 'keys' })
    await waitFor(() => expect(shown).toHaveLength(1))
    expect(shown[0]).toMatchObject({ recap_id: 'a', title: 'Meeting a', meeting_url: 'https://meet.example/a' })
    await waitFor(() => expect(listeners.get('meeting-card:dismiss')?.size).toBe(1))
    act(() => fire('meeting-card:dismiss', 'a'))
    await waitFor(() => expect(shown).toHaveLength(2))
    expect(shown[1]).toMatchObject({ recap_id: 'b', meeting_url: null })
  })

  it('shows a recap as it enters its minute, and re-renders nothing while it waits', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    try {
      const now = Date.now()
      let asked = 0
      server.use(
        http.get(`${BACKEND}/api/recap/starting-soon`, () => (asked++, HttpResponse.json({ items: [soon('a', now + 75_000)] }))),
      )
      const shown: unknown[] = []
      installFakeShell({ show_meeting_card: (a) => (shown.push(a?.payload), null), hide_meeting_card: () => null })
      const frame = ({ children }: { children: ReactNode }) => <WorkspaceIdProvider value="acc_1">{children}</WorkspaceIdProvider>
      let renders = 0
      renderHookWithApp(
        () => {
          renders++
          useMeetingCardTrigger()
        },
        { frame, locale: 'keys' },
      )
      await waitFor(() => expect(asked).toBe(1))
      await act(() => vi.advanceTimersByTimeAsync(100))
      const settled = renders
      await act(() => vi.advanceTimersByTimeAsync(13_000))
      expect(shown).toHaveLength(0)
      expect(renders).toBe(settled)
      await act(() => vi.advanceTimersByTimeAsync(3_000))
      expect(shown).toEqual([expect.objectContaining({ recap_id: 'a' })])
    } finally {
      vi.useRealTimers()
    }
  })
})
