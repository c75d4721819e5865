// The meeting card: no health guard, no sign-in chain. First load budgeted in budgets.json.
import { MemoryRouter } from 'react-router'
import { TooltipProvider } from '@/components/ui/tooltip'
import { MeetingCardWindow } from '@/features/recap'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

export default function MeetingCard() {
  return (
    <MemoryRouter initialEntries={['/meeting-card']}>
      <ErrorBoundary>
        <QueryProvider>
          <TooltipProvider delayDuration={200}>
            <MeetingCardWindow />
          </TooltipProvider>
        </QueryProvider>
      </ErrorBoundary>
    </MemoryRouter>
  )
}
