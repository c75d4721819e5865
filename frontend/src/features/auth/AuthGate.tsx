import { useQueryClient } from '@tanstack/react-query'
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import { Logo } from '@/components/brand/Logo'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { appEvents, subscribe } from '@/lib/appEvents'
import { onAuthRefreshed } from '@/lib/api'
import { authKeys, forceRefresh } from './api'
import { useAuthStatus, useMfaStatus } from './authQueries'
import { SignInFeedback, useCloudSignIn, type SignInState } from './SignInFeedback'
import { useDisconnect } from './useDisconnect'

// asked for only by accounts with a second factor: loaded when one is
const MfaDialog = lazy(() => import('./MfaDialog').then((m) => ({ default: m.MfaDialog })))

const REFRESH_TIMEOUT_MS = 5_000
const FAILED_AFTER_REFRESH_MS = 3_000

type Recovery = 'idle' | 'recovering' | 'failed'

/** Lets its children through only for a usable cloud session. */
export function AuthGate({ children }: { children: ReactNode }) {
  const client = useQueryClient()
  const status = useAuthStatus()
  const authenticated = status.data?.authenticated === true
  const mfa = useMfaStatus(authenticated)
  const [recovery, setRecovery] = useState<Recovery>('idle')
  const tried = useRef(false)
  const failTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const mounted = useRef(true)
  const lacksDataToken = authenticated && status.data?.has_supabase_token === false
  const signedOut = status.data?.authenticated === false

  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
      if (failTimer.current) clearTimeout(failTimer.current)
    }
  }, [])

  useEffect(() => subscribe(appEvents.onAuthStatusChanged(() => void client.invalidateQueries())), [client])
  // Signed out: what the pages below had read goes with them, so the next account never sees it.
  useEffect(() => {
    if (signedOut) client.removeQueries({ type: 'inactive' })
  }, [signedOut, client])
  // A refresh made for any request renews the data-service token: the client built on the old one must re-read it.
  useEffect(() => onAuthRefreshed(() => void client.invalidateQueries({ queryKey: authKeys.cloudConfig })), [client])

  // A session without its data-service token: one forced refresh until the next completed sign-in.
  useEffect(() => {
    if (!lacksDataToken || tried.current) return
    tried.current = true
    setRecovery('recovering')
    const abort = new AbortController()
    const timeout = setTimeout(() => abort.abort(), REFRESH_TIMEOUT_MS)
    void (async () => {
      let refreshed = false
      try {
        refreshed = await forceRefresh(abort.signal)
      } catch {
        refreshed = false
      } finally {
        clearTimeout(timeout)
      }
      if (!mounted.current) return
      if (!refreshed) {
        setRecovery('failed')
        return
      }
      void client.invalidateQueries({ queryKey: authKeys.status })
      void appEvents.emitAuthStatusChanged()
      failTimer.current = setTimeout(() => {
        if (mounted.current) setRecovery('failed')
      }, FAILED_AFTER_REFRESH_MS)
    })()
  }, [lacksDataToken, client])

  const onComplete = useCallback(() => {
    tried.current = false
    if (failTimer.current) clearTimeout(failTimer.current)
    setRecovery('idle')
    void client.invalidateQueries({ queryKey: authKeys.status })
    void client.invalidateQueries({ queryKey: authKeys.mfa })
    void appEvents.emitAuthStatusChanged()
  }, [client])
  const signIn = useCloudSignIn(onComplete)

  if (status.isLoading || (authenticated && mfa.isLoading)) return <Logo />
  if (lacksDataToken) {
    return recovery === 'failed' ? <SessionExpired onReconnect={signIn.open} signIn={signIn.state} /> : <Logo />
  }
  if (authenticated && mfa.data?.needs_mfa) {
    return (
      <Suspense fallback={<Logo />}>
        <MfaDialog
          factors={mfa.data.factors ?? []}
          onVerified={() => void client.invalidateQueries({ queryKey: authKeys.mfa })}
        />
      </Suspense>
    )
  }
  if (authenticated) return <>{children}</>
  return <SignInScreen onSignIn={signIn.open} signIn={signIn.state} />
}

function Card({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div className="fixed inset-0 flex items-center justify-center bg-background p-6" data-testid={testId}>
      <div className="flex bg-card/70 shadow-lg backdrop-blur-xl w-full max-w-md flex-col items-center gap-5 rounded-2xl border p-8 text-center">
        <img src="/orvik-logo.png" alt="Orvik" className="size-12" />
        {children}
      </div>
    </div>
  )
}

function SignInScreen({ onSignIn, signIn }: { onSignIn: () => void; signIn: SignInState }) {
  const { t } = useI18n()
  return (
    <Card testId="sign-in-screen">
      <h1 className="text-lg font-semibold">{t('auth.connectTitle')}</h1>
      <Button className="w-full" onClick={onSignIn}>
        {t('auth.signIn')}
      </Button>
      <SignInFeedback state={signIn} />
    </Card>
  )
}

function SessionExpired({ onReconnect, signIn }: { onReconnect: () => void; signIn: SignInState }) {
  const { t } = useI18n()
  const disconnect = useDisconnect()
  return (
    <Card testId="session-expired">
      <p className="text-sm">{t('appShell.authExpired')}</p>
      <Button className="w-full" onClick={onReconnect}>
        {t('appShell.reconnect')}
      </Button>
      <SignInFeedback state={signIn} />
      <Button variant="ghost" className="w-full" disabled={disconnect.isPending} onClick={() => disconnect.mutate()}>
        {t('appShell.signOutSwitch')}
      </Button>
    </Card>
  )
}
