// The meeting card: no health guard, no sign-in chain, no router (nothing in it navigates). First load
// budgeted in budgets.json.
import { MeetingCardWindow } from '@/features/recap'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

export default function MeetingCard() {
  return (
    <ErrorBoundary>
      <QueryProvider>
        <MeetingCardWindow />
      </QueryProvider>
    </ErrorBoundary>
  )
}
