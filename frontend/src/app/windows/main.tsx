// The main window: the full provider chain, the frame and the route table (each page loads lazily).
// Its first load is budgeted in budgets.json; `npm run build` fails when it grows past it.
import { LazyMotion } from 'motion/react'
import { useMemo, type ReactNode } from 'react'
import { BrowserRouter, useLocation, useNavigate } from 'react-router'
import { AppToaster } from '@/components/ui/toaster'
import { TooltipProvider } from '@/components/ui/tooltip'
import { AppShell } from '@/features/shell'
import { NavigationContext, type Navigation } from '@/lib/navigation'
import { QueryProvider } from '@/lib/queryClient'
import { AppRoutes, preloadStartPage } from '../AppRoutes'
import { ErrorBoundary } from '../ErrorBoundary'
import { FullChain } from './FullChain'

// The frame's animated parts are light `m` components; their animation code loads after the first paint.
const loadMotionFeatures = () => import('../motionFeatures').then((module) => module.default)

if (typeof window !== 'undefined') preloadStartPage(window.location.pathname)

/** The router's place and navigation for the code the windows share (the chat's runtime). */
function RouterNavigation({ children }: { children: ReactNode }) {
  const navigate = useNavigate()
  const { pathname } = useLocation()
  const value = useMemo<Navigation>(() => ({ pathname, navigate: (to, options) => void navigate(to, options) }), [pathname, navigate])
  return <NavigationContext.Provider value={value}>{children}</NavigationContext.Provider>
}

export default function MainWindow() {
  return (
    <LazyMotion features={loadMotionFeatures}>
      <BrowserRouter>
        <RouterNavigation>
          <ErrorBoundary>
            <QueryProvider>
              <FullChain>
                <TooltipProvider delayDuration={200}>
                  <AppShell>
                    <AppRoutes />
                  </AppShell>
                </TooltipProvider>
              </FullChain>
            </QueryProvider>
          </ErrorBoundary>
        </RouterNavigation>
        <AppToaster position="top-right" />
      </BrowserRouter>
    </LazyMotion>
  )
}
