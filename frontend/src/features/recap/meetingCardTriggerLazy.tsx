// The main window's meeting card trigger renders nothing and loads after the first paint.
import { lazy, Suspense } from 'react'

const Impl = lazy(() => import('./useMeetingCardTrigger').then((m) => ({ default: m.MeetingCardTrigger })))

export function MeetingCardTrigger() {
  return (
    <Suspense fallback={null}>
      <Impl />
    </Suspense>
  )
}
