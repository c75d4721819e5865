// The main window: the full provider chain, the frame and the route table (each page loads lazily).
// Its first load is budgeted in budgets.json; `npm run build` fails when it grows past it.
import { LazyMotion } from 'motion/react'
import { BrowserRouter } from 'react-router'
import { AppToaster } from '@/components/ui/toaster'
import { AppShell } from '@/features/shell'
import { QueryProvider } from '@/lib/queryClient'
import { AppRoutes, preloadStartPage } from '../AppRoutes'
import { ErrorBoundary } from '../ErrorBoundary'
import { FullChain } from './FullChain'

// The frame's animated parts are light `m` components; their animation code loads after the first paint.
const loadMotionFeatures = () => import('../motionFeatures').then((module) => module.default)

if (typeof window !== 'undefined') preloadStartPage(window.location.pathname)

export default function MainWindow() {
  return (
    <LazyMotion features={loadMotionFeatures}>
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
    </LazyMotion>
  )
}
