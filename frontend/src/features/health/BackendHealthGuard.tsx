import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react'
import { Alert } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { Spinner } from '@/components/ui/spinner'
import { Logo } from '@/components/brand/Logo'
import { useDisconnect } from '@/features/auth'
import { dictionaries, fillPlaceholders, lookupText, startLocale, type TextKey, type TextParams } from '@/i18n/i18n'
import { backendBaseUrl, backendTokenError, retryBackendToken } from '@/lib/api'
import { PAGE_EVENTS, shellEvents, subscribe } from '@/lib/appEvents'
import { desktopApi, isDesktopShell } from '@/lib/desktop'
import { errorText } from '@/lib/shell'
import { usePagePoll } from '@/lib/usePagePoll'
import { failedCycleText, healthConstants, probeHealth, probeHistoryLine } from './probe'

// The guard stands outside the language provider (the language is a setting of the backend it waits for):
// it speaks the language the window showed last, English for a text not loaded in it.
function t(key: TextKey, params?: TextParams): string {
  for (const dictionary of [dictionaries[startLocale()], dictionaries.en]) {
    const text = dictionary ? lookupText(dictionary, key) : key
    if (text !== key) return fillPlaceholders(text, params)
  }
  return key
}

const SIGN_OUT_WAIT_MS = 6000

function sleep(ms: number, signal: { cancelled: boolean }): Promise<void> {
  return new Promise((resolve) => {
    const id = setTimeout(resolve, ms)
    if (signal.cancelled) {
      clearTimeout(id)
      resolve()
    }
  })
}

type ExportState = 'idle' | 'working' | 'done' | 'error'

type Constants = ReturnType<typeof healthConstants>

/** The start wait: runs on mount and after each retry, until the backend answers or the attempts run out. */
function useStartWait(C: Constants) {
  const [ready, setReady] = useState(false)
  const [startFailed, setStartFailed] = useState(false)
  const [startupError, setStartupError] = useState<string | null>(null)
  const [startAttempt, setStartAttempt] = useState(0)

  useEffect(() => {
    const run = { cancelled: false }
    void (async () => {
      if (isDesktopShell()) {
        await retryBackendToken()
        const tokenError = backendTokenError()
        if (run.cancelled) return
        if (tokenError !== undefined) {
          setStartupError(t('health.tokenUnreadable', { error: tokenError }))
          setStartFailed(true)
          return
        }
      }
      for (let i = 0; i < C.startAttempts; i++) {
        const result = await probeHealth(`${backendBaseUrl()}/health`, C.startProbeTimeoutMs)
        if (run.cancelled) return
        if (result.ok) {
          setReady(true)
          return
        }
        await sleep(C.startPauseMs, run)
        if (run.cancelled) return
      }
      setStartFailed(true)
      if (isDesktopShell()) {
        try {
          const text = await desktopApi.readBackendStartupError()
          if (!run.cancelled && typeof text === 'string' && text.trim() !== '') setStartupError(text)
        } catch {
          // a failed read leaves the previous text
        }
      }
    })()
    return () => {
      run.cancelled = true
    }
  }, [startAttempt, C])

  const retry = () => {
    setStartFailed(false)
    setStartAttempt((n) => n + 1)
  }
  return { ready, startFailed, setStartFailed, startupError, retry }
}

/** The watch once the backend is up: probe cycles, the shell's restart and spawn-failure news. */
function useProbeCycles(C: Constants, ready: boolean, setStartFailed: (failed: boolean) => void) {
  const [badge, setBadge] = useState(false)
  const [overlayRequested, setOverlayRequested] = useState(false)
  const [detail, setDetail] = useState('')
  const failedCycles = useRef(0)
  const restartCount = useRef(0)
  const mounted = useRef(true)
  const cycleChain = useRef<Promise<void>>(Promise.resolve())
  const cycleQueued = useRef(false)

  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  const runCycle = useCallback(async () => {
    const url = `${backendBaseUrl()}/health`
    let result = await probeHealth(url, C.probeTimeoutMs)
    if (!result.ok) {
      await sleep(C.secondProbeDelayMs, { cancelled: !mounted.current })
      if (!mounted.current) return
      result = await probeHealth(url, C.probeTimeoutMs)
    }
    if (!mounted.current) return
    if (result.ok) {
      failedCycles.current = 0
      setBadge(false)
      setOverlayRequested(false)
      setDetail('')
      return
    }
    if (isDesktopShell()) desktopApi.appendProbeHistory(probeHistoryLine(result)).catch(() => {})
    failedCycles.current += 1
    const count = failedCycles.current
    setDetail(failedCycleText(result, count, restartCount.current, C.probeTimeoutMs, t))
    if (count >= C.badgeThreshold) setBadge(true)
    if (count >= C.overlayThreshold) setOverlayRequested(true)
  }, [C])

  // Cycles never overlap: a request while one runs queues one more, later requests join it.
  const requestCycle = useCallback(() => {
    if (cycleQueued.current) return
    cycleQueued.current = true
    cycleChain.current = cycleChain.current.then(async () => {
      cycleQueued.current = false
      if (mounted.current) await runCycle()
    })
  }, [runCycle])

  // a hidden window probes nothing; shown again, it probes at once
  usePagePoll(requestCycle, ready ? C.cyclePeriodMs : null, { atOnce: false })

  useEffect(() => {
    const offSpawn = subscribe(shellEvents.onBackendSpawnFailed(() => setStartFailed(true)))
    const offRestart = subscribe(
      shellEvents.onBackendRestarted((payload) => {
        restartCount.current = typeof payload === 'number' ? payload : restartCount.current + 1
        requestCycle()
      }),
    )
    return () => {
      offSpawn()
      offRestart()
    }
  }, [requestCycle, setStartFailed])

  return { badge, overlayRequested, detail }
}

/**
 * Holds the window on the splash until the backend answers, shows the start failure, and
 * afterwards watches the backend with probe cycles (badge, overlay, probe history).
 */
export function BackendHealthGuard({ children }: { children: ReactNode }) {
  const C = useMemo(() => healthConstants(), [])
  const { ready, startFailed, setStartFailed, startupError, retry } = useStartWait(C)
  const { badge, overlayRequested, detail } = useProbeCycles(C, ready, setStartFailed)
  const [, redraw] = useReducer((n: number) => n + 1, 0)
  const lastBeat = useRef(0)

  useEffect(() => {
    const onBeat = () => {
      lastBeat.current = Date.now()
      redraw()
    }
    window.addEventListener(PAGE_EVENTS.chatStreamBeat, onBeat)
    return () => window.removeEventListener(PAGE_EVENTS.chatStreamBeat, onBeat)
  }, [])

  const sinceBeat = Date.now() - lastBeat.current
  const overlayShown = overlayRequested && sinceBeat >= C.streamingGraceMs
  const badgeShown = (badge || overlayRequested) && !overlayShown

  // Redraw when the streaming grace runs out, so a held-back overlay appears.
  useEffect(() => {
    if (!overlayRequested || overlayShown) return
    const id = setTimeout(redraw, C.streamingGraceMs - sinceBeat + 1)
    return () => clearTimeout(id)
  })

  if (ready) {
    return (
      <>
        {children}
        {badgeShown && <ReconnectingBadge detail={detail} />}
        {overlayShown && <OutageOverlay detail={detail} />}
      </>
    )
  }
  if (startFailed) return <StartFailure startupError={startupError} onRetry={retry} />
  return <Logo />
}

function ReconnectingBadge({ detail }: { detail: string }) {
  return (
    <div
      data-testid="reconnecting-badge"
      className="fixed top-3 right-3 z-50 flex items-center gap-2 rounded-full border bg-popover px-3 py-1 text-xs text-popover-foreground shadow-md"
    >
      <Spinner size="xs" />
      <span>{detail ? t('health.reconnectingDetail', { detail }) : t('health.reconnecting')}</span>
    </div>
  )
}

function OutageOverlay({ detail }: { detail: string }) {
  return (
    <div
      data-testid="outage-overlay"
      className="fixed inset-0 z-[70] flex flex-col items-center justify-center gap-3 bg-background/70 text-foreground backdrop-blur-sm"
    >
      <Spinner size="md" />
      <div className="text-sm font-medium">{t('health.reconnecting')}</div>
      {detail && <div className="text-xs text-muted-foreground">{detail}</div>}
      {isDesktopShell() && <DiagnosticsExportButton />}
    </div>
  )
}

const EXPORT_LABELS: Record<ExportState, TextKey> = {
  idle: 'health.exportIdle',
  working: 'health.exportWorking',
  done: 'health.exportDone',
  error: 'health.exportError',
}

export function DiagnosticsExportButton() {
  const [state, setState] = useState<ExportState>('idle')
  const [path, setPath] = useState<string | null>(null)
  const onExport = async () => {
    setState('working')
    try {
      const saved = await desktopApi.exportDiagnostics()
      setPath(saved)
      setState('done')
      await desktopApi.revealInFinder(saved)
    } catch {
      setState('error')
    }
  }
  return (
    <div className="flex flex-col items-center gap-1">
      <Button variant="outline" size="sm" disabled={state === 'working'} onClick={onExport}>
        {t(EXPORT_LABELS[state])}
      </Button>
      {state === 'done' && path && <div className="text-xs text-muted-foreground">{t('health.savedTo', { path })}</div>}
    </div>
  )
}

function StartFailure({ startupError, onRetry }: { startupError: string | null; onRetry: () => void }) {
  const disconnect = useDisconnect()
  const [signingOut, setSigningOut] = useState(false)
  const onSignOut = async () => {
    setSigningOut(true)
    const done = disconnect.mutateAsync().catch((err) => {
      console.warn('[health] sign-out failed', errorText(err))
    })
    await Promise.race([done, new Promise((r) => setTimeout(r, SIGN_OUT_WAIT_MS))])
    window.location.reload()
  }
  return (
    <div data-testid="start-failure" className="fixed inset-0 flex flex-col items-center justify-center gap-4 bg-background p-6 text-foreground">
      <p className="text-center text-sm">{t('health.startFailed')}</p>
      {startupError && (
        <Alert variant="destructive" className="max-h-64 max-w-2xl overflow-auto">
          <pre className="font-mono text-xs whitespace-pre-wrap break-words">{startupError}</pre>
        </Alert>
      )}
      <div className="flex gap-2">
        <Button onClick={onRetry}>{t('health.retry')}</Button>
        <Button variant="outline" disabled={signingOut || disconnect.isPending} onClick={onSignOut}>
          {t('health.signOut')}
        </Button>
      </div>
    </div>
  )
}
