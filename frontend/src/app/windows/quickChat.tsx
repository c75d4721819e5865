// The quick-chat bar: the full provider chain around the bar alone, no router (nothing in it navigates).
// First load budgeted in budgets.json.
import { AppToaster } from '@/components/ui/toaster'
import { QuickChatWindow } from '@/features/quick-chat'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'
import { FullChain } from './FullChain'

export default function QuickChat() {
  return (
    <>
      <ErrorBoundary>
        <QueryProvider>
          <FullChain>
            <QuickChatWindow />
          </FullChain>
        </QueryProvider>
      </ErrorBoundary>
      <AppToaster position="top-right" />
    </>
  )
}
