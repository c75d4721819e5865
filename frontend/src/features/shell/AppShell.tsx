import { useQueryClient } from '@tanstack/react-query'
import { lazy, Suspense, useEffect, useMemo, useState, type ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { toast } from 'sonner'
import { Logo } from '@/components/brand/Logo'
import { PageArea } from '@/components/page-area'
import { authKeys } from '@/features/auth'
import { useUIContext, useConversationSelection } from '@/features/chat'
import { KnowledgeDialogsProvider, useContextsDialog } from '@/features/knowledge'
import { SIDEBAR_COLLAPSED_WIDTH, SIDEBAR_WIDTH, Sidebar } from '@/features/layout'
import { MemoryCenterDialog } from '@/features/memory'
import { CommandPalette } from '@/features/palette'
import { OnboardingFlow, useOnboarding } from '@/features/onboarding'
import { MeetingCardTrigger, useRecordingRecovery } from '@/features/recap'
import { usePlatform } from '@/features/settings'
import { SkillsDialog } from '@/features/skills'
import { UpdateBanner } from '@/features/update'
import { useI18n } from '@/i18n/i18n'
import { onAuthExpired } from '@/lib/api'
import { appEvents, dispatchPageEvent, PAGE_EVENTS, subscribe } from '@/lib/appEvents'
import { paths, ROUTES } from '@/lib/routes'
import { cn } from '@/lib/utils'

/** The window-wide subscriptions of the main window. */
// the diff panel loads when a diff is first opened
const DiffPanel = lazy(() => import('@/features/git').then((m) => ({ default: m.DiffPanel })))
// the preview and canvas panels load when one is first opened
const PreviewPanel = lazy(() => import('@/features/messages').then((m) => ({ default: m.PreviewPanel })))
const CanvasPanel = lazy(() => import('@/features/messages').then((m) => ({ default: m.CanvasPanel })))
// the contexts dialog loads when it is first opened, and stays for its closing animation
const ContextsDialog = lazy(() => import('@/features/contexts').then((m) => ({ default: m.ContextsDialog })))

function ContextsDialogOnUse({ conversationId }: { conversationId: string | null }) {
  const { open } = useContextsDialog()
  const [used, setUsed] = useState(open)
  if (open && !used) setUsed(true)
  if (!used) return null
  return (
    <Suspense fallback={null}>
      <ContextsDialog conversationId={conversationId} />
    </Suspense>
  )
}

function useShellSubscriptions() {
  const client = useQueryClient()
  const navigate = useNavigate()
  useEffect(() => {
    const offs = [
      onAuthExpired(() => void client.invalidateQueries({ queryKey: authKeys.status })),
      subscribe(
        appEvents.onFocusRecap((id) => {
          if (id) navigate(paths.recapDetail(id))
        }),
      ),
      subscribe(
        appEvents.onFocusNote((id) => {
          if (id) navigate(paths.noteDetail(id))
        }),
      ),
      subscribe(
        appEvents.onOpenPage((path) => {
          if (typeof path === 'string' && /^\/(?![/\\])/.test(path)) navigate(path)
        }),
      ),
      subscribe(
        appEvents.onOpenDocsSearch(() => {
          navigate(ROUTES.docs)
          requestAnimationFrame(() => dispatchPageEvent(PAGE_EVENTS.focusDocsSearch))
        }),
      ),
    ]
    return () => {
      for (const off of offs) off()
    }
  }, [client, navigate])
}

function isMacNavigator(): boolean {
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').includes('Mac')
}

/** macOS leaves a strip at the top for the window's buttons; it is a drag region. */
function MacStrip({ split, sidebarWidth }: { split: boolean; sidebarWidth: number }) {
  return (
    <div className="fixed inset-x-0 top-0 z-50 flex h-8" data-wyk-drag-region>
      {split && (
        <div
          className="h-full bg-sidebar transition-[width] duration-200"
          style={{ width: sidebarWidth }}
          data-wyk-drag-region
        />
      )}
      <div className="h-full flex-1" data-wyk-drag-region />
    </div>
  )
}

/** A canvas the agent drew while the panel was closed is offered in a notice; only its button opens it. */
function useCanvasOffer() {
  const { t } = useI18n()
  const { canvasOffers, canvasState, setCanvasOpen } = useUIContext()
  const title = canvasState.title
  useEffect(() => {
    if (canvasOffers === 0) return
    toast(t('chat.canvasReady'), { id: 'canvas-offer', description: title || undefined, action: { label: t('chat.openCanvas'), onClick: () => setCanvasOpen(true) } })
    // once per drawing the agent sends
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [canvasOffers])
}

function AppShellBody({ children }: { children: ReactNode }) {
  const { t } = useI18n()
  const { isLoaded, currentConversationId } = useConversationSelection()
  const ui = useUIContext()
  useCanvasOffer()
  const { needsOnboarding, completeOnboarding } = useOnboarding()
  const { isDesktopMac } = usePlatform()
  useShellSubscriptions()
  useRecordingRecovery()
  const mac = isDesktopMac || isMacNavigator()
  const sidebarWidth = ui.sidebarCollapsed ? SIDEBAR_COLLAPSED_WIDTH : SIDEBAR_WIDTH
  // The same elements across this frame's renders (a new conversation, the socket's state, a panel), so the
  // sidebar, the page and the window's dialogs render for their own changes only.
  const banner = useMemo(() => <UpdateBanner />, [])
  const sidebar = useMemo(() => <Sidebar />, [])
  const page = useMemo(() => <PageArea>{children}</PageArea>, [children])
  const dialogs = useMemo(
    () => (
      <>
        <MemoryCenterDialog />
        <SkillsDialog />
      </>
    ),
    [],
  )
  // only this one follows the conversation
  const contextsDialog = useMemo(() => <ContextsDialogOnUse conversationId={currentConversationId} />, [currentConversationId])
  const palette = useMemo(() => <CommandPalette />, [])

  if (!isLoaded || needsOnboarding) {
    return (
      <>
        {mac && <MacStrip split={false} sidebarWidth={sidebarWidth} />}
        {!isLoaded ? <Logo /> : <OnboardingFlow onComplete={completeOnboarding} />}
      </>
    )
  }

  return (
    <>
      {mac && <MacStrip split sidebarWidth={sidebarWidth} />}
      <div
        data-testid="app-shell"
        className={cn('flex h-screen w-full flex-col overflow-hidden bg-background text-foreground', mac && 'pt-8')}
      >
        {banner}
        <div className="flex min-h-0 flex-1">
          {sidebar}
          {page}
          {/* the side panels stay beside whichever page is shown */}
          <Suspense fallback={null}>{ui.isArtifactOpen && ui.artifactUrl && <PreviewPanel url={ui.artifactUrl} onClose={() => ui.setIsArtifactOpen(false)} />}</Suspense>
          <Suspense fallback={null}>{ui.diffPanelPath && <DiffPanel path={ui.diffPanelPath} onClose={() => ui.setDiffPanelPath(null)} />}</Suspense>
          <Suspense fallback={null}>
            {ui.canvasState.isOpen && <CanvasPanel state={ui.canvasState} onClose={() => ui.setCanvasOpen(false)} onNavigate={ui.navigateCanvasSlide} />}
          </Suspense>
        </div>
        {!ui.wsConnected && (
          <div
            data-testid="ws-disconnected"
            className="fixed bottom-4 left-4 z-40 flex items-center gap-2 rounded-full border border-warning/40 bg-warning/15 px-3 py-1 text-xs text-warning"
          >
            <span className="size-2 animate-pulse rounded-full bg-warning" />
            {t('appShell.wsDisconnected')}
          </div>
        )}
        {dialogs}
        {contextsDialog}
        {palette}
      </div>
    </>
  )
}

/**
 * The main window's frame: splash until the conversation list is read, the first-run flow, or the
 * working layout with the update strip, the sidebar, the routed page and the window-wide dialogs.
 */
export function AppShell({ children }: { children: ReactNode }) {
  return (
    <KnowledgeDialogsProvider>
      <AppShellBody>{children}</AppShellBody>
      <MeetingCardTrigger />
    </KnowledgeDialogsProvider>
  )
}
