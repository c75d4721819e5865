import type { ReactNode } from 'react'
import { createRoot } from 'react-dom/client'
import { BrowserRouter, MemoryRouter } from 'react-router'
import { AppToaster } from '@/components/ui/toaster'
import { TooltipProvider } from '@/components/ui/tooltip'
import { AuthGate } from '@/features/auth'
import { ChatCardsWindow, ChatInfrastructure, QuickChatWindow } from '@/features/chat'
import { MediaProvider } from '@/features/media'
import { WorkspaceScope } from '@/features/organisations'
import { AppShell } from '@/features/shell'
import { MeetingCardWindow } from '@/features/recap'
import { BackendHealthGuard } from '@/features/health'
import { LanguageProvider } from '@/i18n/i18n'
import { initBackendConnection } from '@/lib/api'
import { QueryProvider } from '@/lib/queryClient'
import { windowModeFromHash, type WindowMode } from '@/windowMode'
import { AppRoutes } from './AppRoutes'
import { ErrorBoundary } from './ErrorBoundary'

/** The window mode, read once when the script loads. */
export const windowMode: WindowMode = windowModeFromHash(typeof window !== 'undefined' ? window.location.hash : '')

/** The full chain of the main window and the quick-chat bar, inside the query cache. */
function FullChain({ children }: { children: ReactNode }) {
  return (
    <BackendHealthGuard>
      <LanguageProvider>
        <AuthGate>
          <WorkspaceScope>
            <MediaProvider>
              <ChatInfrastructure>
                <TooltipProvider delayDuration={200}>{children}</TooltipProvider>
              </ChatInfrastructure>
            </MediaProvider>
          </WorkspaceScope>
        </AuthGate>
      </LanguageProvider>
    </BackendHealthGuard>
  )
}

/** The element tree of a window mode. */
export function windowTree(mode: WindowMode): ReactNode {
  switch (mode) {
    case 'chat-cards':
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
    case 'meeting-card':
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
    case 'quick-chat':
      return (
        <MemoryRouter initialEntries={['/quick']}>
          <ErrorBoundary>
            <QueryProvider>
              <FullChain>
                <QuickChatWindow />
              </FullChain>
            </QueryProvider>
          </ErrorBoundary>
          <AppToaster position="top-right" />
        </MemoryRouter>
      )
    case 'main':
      return (
        <BrowserRouter>
          <ErrorBoundary>
            <QueryProvider>
              <FullChain>
                <AppShell>
                  <AppRoutes />
                </AppShell>
              </FullChain>
            </QueryProvider>
          </ErrorBoundary>
          <AppToaster position="top-right" />
        </BrowserRouter>
      )
  }
}

const BODY_CLASS: Record<WindowMode, string | null> = {
  main: null,
  'quick-chat': 'quick-chat',
  'chat-cards': 'chat-cards',
  'meeting-card': 'meeting-card',
}

/** The page's only entry: learns the backend connection, then renders the window's mode. */
export async function bootstrap(): Promise<void> {
  await initBackendConnection()
  const root = createRoot(document.getElementById('root')!)
  const bodyClass = BODY_CLASS[windowMode]
  if (bodyClass) document.body.classList.add(bodyClass)
  document.body.dataset.windowMode = windowMode
  root.render(windowTree(windowMode))
}
