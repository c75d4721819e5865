import { lazy, Suspense, type ComponentType, type ReactNode } from 'react'
import { createRoot } from 'react-dom/client'
import { initBackendConnection } from '@/lib/api'
import { windowModeFromHash, type WindowMode } from '@/windowMode'
import { ErrorBoundary } from './ErrorBoundary'

/** The window mode, read once when the script loads. */
export const windowMode: WindowMode = windowModeFromHash(typeof window !== 'undefined' ? window.location.hash : '')

/**
 * Each window's tree is its own module under windows/, loaded by the page's small entry, so a window
 * loads only its own code. Their first loads are budgeted in budgets.json (checked by `npm run build`).
 */
const windowModules: Record<WindowMode, () => Promise<{ default: ComponentType }>> = {
  main: () => import('./windows/main'),
  'quick-chat': () => import('./windows/quickChat'),
  'chat-cards': () => import('./windows/chatCards'),
  'meeting-card': () => import('./windows/meetingCard'),
}

const windowComponents: Record<WindowMode, ComponentType> = {
  main: lazy(windowModules.main),
  'quick-chat': lazy(windowModules['quick-chat']),
  'chat-cards': lazy(windowModules['chat-cards']),
  'meeting-card': lazy(windowModules['meeting-card']),
}

/** The element tree of a window mode; a window whose code fails to load shows the error panel. */
export function windowTree(mode: WindowMode): ReactNode {
  const Window = windowComponents[mode]
  return (
    <ErrorBoundary>
      <Suspense fallback={null}>
        <Window />
      </Suspense>
    </ErrorBoundary>
  )
}

const BODY_CLASS: Record<WindowMode, string | null> = {
  main: null,
  'quick-chat': 'quick-chat',
  'chat-cards': 'chat-cards',
  'meeting-card': 'meeting-card',
}

// the main window waits for its texts; the quick-chat bar draws none and paints without them
const TEXTS_AT_START = new Set<WindowMode>(['main', 'quick-chat'])
const TEXTS_AWAITED = new Set<WindowMode>(['main'])

/** The page's only entry: learns the backend connection, then renders the window's mode. */
export async function bootstrap(): Promise<void> {
  // the window's code loads while the connection is learnt; a failure shows when it renders
  windowModules[windowMode]().catch(() => {})
  // the texts of the window's language load alongside (the meeting card shows fixed English; the cards
  // window draws none at first and loads them after its first paint)
  const texts = TEXTS_AT_START.has(windowMode) ? import('@/i18n/i18n').then((m) => m.preloadTexts()).catch(() => {}) : null
  await Promise.all([initBackendConnection(), TEXTS_AWAITED.has(windowMode) ? texts : null])
  const root = createRoot(document.getElementById('root')!)
  const bodyClass = BODY_CLASS[windowMode]
  if (bodyClass) document.body.classList.add(bodyClass)
  document.body.dataset.windowMode = windowMode
  root.render(windowTree(windowMode))
}
