// The running-chats cards: the health guard and the language, no sign-in chain and no router (nothing in
// it navigates). First load budgeted in budgets.json.
import { useEffect, useReducer } from 'react'
import { AppToaster } from '@/components/ui/toaster'
import { ChatCardsWindow } from '@/features/chat-cards'
import { BackendHealthGuard } from '@/features/health'
import { LanguageProvider, loadAllTexts } from '@/i18n/i18n'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

export default function ChatCards() {
  // Its first paint shows no dictionary texts; they load after it, and the window draws again with them
  // (the health guard's failure texts are read outside the language provider).
  const [, textsLoaded] = useReducer(() => true, false)
  useEffect(() => {
    loadAllTexts().then(textsLoaded, () => {})
  }, [])
  return (
    <ErrorBoundary>
      <AppToaster position="bottom-right" />
      <QueryProvider>
        <BackendHealthGuard>
          <LanguageProvider>
            <ChatCardsWindow />
          </LanguageProvider>
        </BackendHealthGuard>
      </QueryProvider>
    </ErrorBoundary>
  )
}
