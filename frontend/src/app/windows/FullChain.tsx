import type { ReactNode } from 'react'
import { AuthGate } from '@/features/auth'
import { ChatInfrastructure } from '@/features/chat'
import { BackendHealthGuard } from '@/features/health'
import { FieldDictation, MediaProvider } from '@/features/media'
import { WorkspaceScope } from '@/features/organisations'
import { LanguageProvider } from '@/i18n/i18n'

/** The full chain of the main window, inside the query cache. */
export function FullChain({ children }: { children: ReactNode }) {
  return (
    <BackendHealthGuard>
      <LanguageProvider>
        <AuthGate>
          <WorkspaceScope>
            <MediaProvider>
              <FieldDictation />
              <ChatInfrastructure>{children}</ChatInfrastructure>
            </MediaProvider>
          </WorkspaceScope>
        </AuthGate>
      </LanguageProvider>
    </BackendHealthGuard>
  )
}
