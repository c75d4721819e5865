import { ArrowsClockwise, DownloadSimple } from '@phosphor-icons/react'
import { useEffect, useReducer, useRef, useState } from 'react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI, offersUpdates } from '@/lib/desktop'
import {
  bannerReducer,
  CHECK_EVERY_MS,
  INSTALL_PAUSE_MS,
  RESTART_TIMEOUT_MS,
  shouldRecheck,
} from './updateState'

/** The strip that offers a newer version: download with progress, then restart into it. */
export function UpdateBanner() {
  const { t } = useI18n()
  const [state, dispatch] = useReducer(bannerReducer, { status: 'idle' })
  const [dismissed, setDismissed] = useState(false)
  const lastCheck = useRef(0)
  const failures = useRef(0)
  const restartTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const active = offersUpdates(getDesktopAPI())

  const check = () => {
    lastCheck.current = Date.now()
    void getDesktopAPI()?.checkForUpdates?.()
  }

  useEffect(() => {
    const api = getDesktopAPI()
    if (!offersUpdates(api)) return
    const offs = [
      api.onUpdateAvailable((info) => {
        failures.current = 0
        dispatch({ type: 'available', version: info.version })
        setDismissed(false)
      }),
      api.onUpdateDownloadProgress(({ percent }) => dispatch({ type: 'progress', percent })),
      api.onUpdateDownloaded((info) => {
        failures.current = 0
        dispatch({ type: 'downloaded', version: info.version })
        setDismissed(false)
      }),
      api.onUpdateNotAvailable(() => {
        failures.current = 0
        dispatch({ type: 'not-available' })
      }),
      api.onUpdateError(({ message }) => {
        failures.current += 1
        dispatch({ type: 'error', message })
      }),
    ]
    check()
    const periodic = setInterval(check, CHECK_EVERY_MS)
    const onReturn = () => {
      if (document.visibilityState === 'hidden') return
      if (shouldRecheck(Date.now(), lastCheck.current, failures.current)) check()
    }
    window.addEventListener('focus', onReturn)
    document.addEventListener('visibilitychange', onReturn)
    return () => {
      for (const off of offs) off()
      clearInterval(periodic)
      window.removeEventListener('focus', onReturn)
      document.removeEventListener('visibilitychange', onReturn)
      if (restartTimer.current) clearTimeout(restartTimer.current)
    }
  }, [])

  if (!active) return null

  const download = () => {
    void getDesktopAPI()?.downloadUpdate?.()
    dispatch({ type: 'download' })
  }

  const restart = async () => {
    dispatch({ type: 'restart' })
    restartTimer.current = setTimeout(() => dispatch({ type: 'restart-failed', message: t('update.restartTimedOut') }), RESTART_TIMEOUT_MS)
    await new Promise((r) => setTimeout(r, INSTALL_PAUSE_MS))
    try {
      await getDesktopAPI()?.installUpdate?.()
    } catch (err) {
      if (restartTimer.current) clearTimeout(restartTimer.current)
      const message = err instanceof Error && err.message ? err.message : t('update.relaunchFailed')
      dispatch({ type: 'restart-failed', message })
    }
  }

  if (state.status === 'restarting') {
    return (
      <div className="fixed inset-0 z-[100] flex flex-col items-center justify-center gap-3 bg-background/70 backdrop-blur-sm" role="status" aria-live="polite">
        <ArrowsClockwise size={32} className="animate-spin text-brand" />
        <span className="text-sm">{t('update.restarting')}</span>
      </div>
    )
  }
  if (state.status === 'idle' || dismissed) return null

  const later = (
    <Button size="xs" variant="outline" onClick={() => setDismissed(true)}>
      {t('update.later')}
    </Button>
  )
  return (
    <div
      role="status"
      aria-live="polite"
      aria-label={t('update.banner')}
      data-testid="update-banner"
      className="flex shrink-0 flex-wrap items-center justify-center gap-2 border-b border-brand bg-brand/10 px-3 py-1.5 text-xs dark:bg-brand/20"
    >
      {state.status === 'available' && (
        <>
          <span>{t('update.available', { version: state.version })}</span>
          <Button size="xs" onClick={download}>
            <DownloadSimple size={14} />
            {t('update.download')}
          </Button>
          {later}
        </>
      )}
      {state.status === 'downloading' && (
        <>
          <ArrowsClockwise size={14} className="animate-spin" />
          <span>{t('update.downloading', { percent: state.percent })}</span>
          <div className="h-1.5 w-32 overflow-hidden rounded-full bg-brand/20" role="progressbar" aria-valuenow={state.percent} aria-valuemin={0} aria-valuemax={100}>
            <div className="h-full rounded-full bg-brand transition-[width] duration-300" style={{ width: `${state.percent}%` }} />
          </div>
        </>
      )}
      {state.status === 'ready' && (
        <>
          <span>{t('update.ready', { version: state.version })}</span>
          <Button size="xs" onClick={() => void restart()}>
            <ArrowsClockwise size={14} />
            {t('update.restartAndUpdate')}
          </Button>
          {later}
        </>
      )}
      {state.status === 'error' && (
        <>
          <span className="text-destructive">{t('update.failed', { message: state.message })}</span>
          <Button size="xs" variant="outline" onClick={check}>
            <ArrowsClockwise size={14} />
            {t('update.retry')}
          </Button>
          {later}
        </>
      )}
    </div>
  )
}
