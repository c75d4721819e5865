// The quick-chat bar: the backend, language, sign-in and workspace around the bar alone, no router
// (nothing in it navigates). The chat runtime and the media providers load after its first paint
// (features/quick-chat/engine.ts). First load budgeted in budgets.json.
import { useEffect, useLayoutEffect, useReducer, type ReactNode } from 'react'
import { AppToaster } from '@/components/ui/toaster'
import { AuthGate } from '@/features/auth'
import { BackendHealthGuard } from '@/features/health'
import { WorkspaceScope } from '@/features/organisations'
import { QuickChatWindow } from '@/features/quick-chat'
import { dictionaries, LanguageProvider, loadAllTexts } from '@/i18n/i18n'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

/** Tells the window, before its first paint, that the bar itself is drawn. */
function Drawn({ onDrawn, children }: { onDrawn: () => void; children: ReactNode }) {
  useLayoutEffect(onDrawn, [onDrawn])
  return children
}

export default function QuickChat() {
  // The bar draws no dictionary texts, so it paints without waiting for them; they load alongside and
  // the window draws again with them. Anything else drawn before they are there (the sign-in screen, a
  // failure screen) stays transparent meanwhile, so no text key ever shows.
  const [textsLoaded, setTextsLoaded] = useReducer(() => true, dictionaries.en !== undefined)
  const [barDrawn, setBarDrawn] = useReducer(() => true, false)
  useEffect(() => {
    // a failed load shows the keys rather than nothing
    loadAllTexts().then(setTextsLoaded, setTextsLoaded)
  }, [])
  return (
    <>
      <ErrorBoundary>
        <div className="h-full w-full" style={textsLoaded || barDrawn ? undefined : { opacity: 0 }} data-texts={textsLoaded ? 'loaded' : 'loading'}>
          <QueryProvider>
            <BackendHealthGuard>
              <LanguageProvider>
                <AuthGate>
                  <WorkspaceScope>
                    <Drawn onDrawn={setBarDrawn}>
                      <QuickChatWindow />
                    </Drawn>
                  </WorkspaceScope>
                </AuthGate>
              </LanguageProvider>
            </BackendHealthGuard>
          </QueryProvider>
        </div>
      </ErrorBoundary>
      <AppToaster position="top-right" />
    </>
  )
}
