// Mounted once by the main window: shows the meeting card when a recap is about to start, hides it when
// none is, and remembers dismissals for ten minutes (until the page reloads).
import { useEffect, useRef, useState } from 'react'
import { appEvents, subscribe } from '@/lib/appEvents'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'
import { useStartingSoon } from './hooks'
import { decideMeetingCard, recordDismissal, TICK_MS, type TriggerState } from './meetingCard'

export function useMeetingCardTrigger(): void {
  const inShell = isDesktopShell()
  const soon = useStartingSoon({ enabled: inShell })
  const state = useRef<TriggerState>({ dismissed: new Map(), shown: null })
  const [tick, setTick] = useState(0)

  useEffect(() => {
    if (!inShell) return
    const timer = window.setInterval(() => setTick((n) => n + 1), TICK_MS)
    const off = subscribe(appEvents.onMeetingCardDismiss((id) => recordDismissal(state.current, String(id), Date.now())))
    return () => {
      window.clearInterval(timer)
      off()
    }
  }, [inShell])

  useEffect(() => {
    const api = getDesktopAPI()
    if (!inShell || !api) return
    const step = decideMeetingCard(state.current, soon.data, Date.now())
    if (step?.kind === 'show') api.showMeetingCard(step.payload).catch(() => {})
    else if (step?.kind === 'hide') api.hideMeetingCard().catch(() => {})
  }, [inShell, soon.data, tick])
}
