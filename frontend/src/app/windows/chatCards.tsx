// The running-chats cards: the health guard and the language, no sign-in chain. First load budgeted in
// budgets.json.
import { MemoryRouter } from 'react-router'
import { AppToaster } from '@/components/ui/toaster'
import { TooltipProvider } from '@/components/ui/tooltip'
import { ChatCardsWindow } from '@/features/chat-cards'
import { BackendHealthGuard } from '@/features/health'
import { LanguageProvider } from '@/i18n/i18n'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

export default function ChatCards() {
  return (
    <MemoryRouter initialEntries={['/cards']}>
      <ErrorBoundary>
        <AppToaster position="bottom-right" />
        <QueryProvider>
          <BackendHealthGuard>
            <LanguageProvider>
              <TooltipProvider delayDuration={200}>
                <ChatCardsWindow />
              </TooltipProvider>
            </LanguageProvider>
          </BackendHealthGuard>
        </QueryProvider>
      </ErrorBoundary>
    </MemoryRouter>
  )
}
