// The quick-chat bar: the backend, language, sign-in and workspace around the bar alone, no router
// (nothing in it navigates). The chat runtime and the media providers load after its first paint
// (features/quick-chat/engine.ts). First load budgeted in budgets.json.
import { AppToaster } from '@/components/ui/toaster'
import { AuthGate } from '@/features/auth'
import { BackendHealthGuard } from '@/features/health'
import { WorkspaceScope } from '@/features/organisations'
import { QuickChatWindow } from '@/features/quick-chat'
import { LanguageProvider } from '@/i18n/i18n'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

export default function QuickChat() {
  return (
    <>
      <ErrorBoundary>
        <QueryProvider>
          <BackendHealthGuard>
            <LanguageProvider>
              <AuthGate>
                <WorkspaceScope>
                  <QuickChatWindow />
                </WorkspaceScope>
              </AuthGate>
            </LanguageProvider>
          </BackendHealthGuard>
        </QueryProvider>
      </ErrorBoundary>
      <AppToaster position="top-right" />
    </>
  )
}
