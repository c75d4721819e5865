// Mounted once by the main window: shows the meeting card when a recap is about to start, hides it when
// none is, and remembers dismissals for ten minutes (until the page reloads). It decides again only when
// the list changes, a card is dismissed, or a recap enters or leaves its minute, and never re-renders its
// host.
import { useEffect, useRef } from 'react'
import { appEvents, subscribe } from '@/lib/appEvents'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'
import { useStartingSoon } from './hooks'
import { decideMeetingCard, DISMISS_MEMORY_MS, recordDismissal, START_WINDOW_MS, type SoonRecap, type TriggerState } from './meetingCard'

// the longest delay a timer takes
const MAX_DELAY_MS = 2_147_483_647

/**
 * The next moment after `now` at which `decideMeetingCard` can answer differently for the same list: a recap
 * entering or leaving its minute, or a dismissal being forgotten; null when no such moment is ahead.
 */
export function nextMeetingCardCheck(state: TriggerState, list: readonly SoonRecap[] | undefined, now: number): number | null {
  const moments: number[] = []
  for (const r of list ?? []) {
    const at = r.start ? Date.parse(r.start) : NaN
    if (!Number.isNaN(at)) moments.push(at - START_WINDOW_MS, at + START_WINDOW_MS + 1)
  }
  for (const at of state.dismissed.values()) moments.push(at + DISMISS_MEMORY_MS + 1)
  const ahead = moments.filter((m) => m > now)
  return ahead.length ? Math.min(...ahead) : null
}

export function useMeetingCardTrigger(): void {
  const inShell = isDesktopShell()
  const soon = useStartingSoon({ enabled: inShell })
  const state = useRef<TriggerState>({ dismissed: new Map(), shown: null })
  const decideAgain = useRef<() => void>(() => {})
  const list = soon.data

  useEffect(() => {
    const api = getDesktopAPI()
    if (!inShell || !api) return
    let timer: number | undefined
    const decide = () => {
      window.clearTimeout(timer)
      const now = Date.now()
      const step = decideMeetingCard(state.current, list, now)
      if (step?.kind === 'show') api.showMeetingCard(step.payload).catch(() => {})
      else if (step?.kind === 'hide') api.hideMeetingCard().catch(() => {})
      const next = nextMeetingCardCheck(state.current, list, now)
      timer = next === null ? undefined : window.setTimeout(decide, Math.min(next - now, MAX_DELAY_MS))
    }
    decideAgain.current = decide
    decide()
    return () => {
      window.clearTimeout(timer)
      decideAgain.current = () => {}
    }
  }, [inShell, list])

  useEffect(() => {
    if (!inShell) return
    return subscribe(
      appEvents.onMeetingCardDismiss((id) => {
        recordDismissal(state.current, String(id), Date.now())
        decideAgain.current()
      }),
    )
  }, [inShell])
}

/** The trigger as an element of the main window's layout: it renders nothing. */
export function MeetingCardTrigger(): null {
  useMeetingCardTrigger()
  return null
}
