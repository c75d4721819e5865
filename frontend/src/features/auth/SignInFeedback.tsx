// What a sign-in attempt tells the user wherever it starts: the browser opening, an address to open by hand,
// or why it did not go through.
import { useCallback, useState } from 'react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { signInWithCloud, type SignInOptions } from './signIn'

const cloudSignIn: Pick<SignInOptions, 'path' | 'name' | 'messageType' | 'bridgeCallback'> = {
  path: '/api/orvik/authorize',
  name: 'orvik_auth',
  messageType: 'orvik_auth',
  bridgeCallback: (cb) => getDesktopAPI()?.onOrvikAuthComplete(cb),
}

/** Where the last attempt stands; `error` null is the generic failure (refused without a reason, timed out). */
export type SignInState = { kind: 'opening'; url: string; opened: boolean } | { kind: 'failed'; error: string | null } | null

/** The cloud sign-in with its state for `SignInFeedback`. */
export function useCloudSignIn(onComplete: () => void): { open: () => void; state: SignInState } {
  const [state, setState] = useState<SignInState>(null)
  const signIn = signInWithCloud({
    ...cloudSignIn,
    onComplete: () => {
      setState(null)
      onComplete()
    },
    onOpening: (url, opened) => setState({ kind: 'opening', url, opened }),
    onError: (error) => setState({ kind: 'failed', error: error ?? null }),
  })
  const open = useCallback(() => {
    setState(null)
    signIn.open()
  }, [signIn])
  return { open, state }
}

export function SignInFeedback({ state }: { state: SignInState }) {
  const { t } = useI18n()
  const [copied, setCopied] = useState(false)
  if (!state) return null
  if (state.kind === 'failed') {
    return (
      <p className="text-sm text-destructive" role="alert" data-testid="sign-in-failed">
        {state.error ?? t('auth.signInFailed')}
      </p>
    )
  }
  if (state.opened) {
    return (
      <p className="text-sm text-muted-foreground" role="status" data-testid="sign-in-opening">
        {t('auth.browserOpening')}
      </p>
    )
  }
  const copy = () =>
    void navigator.clipboard?.writeText(state.url).then(
      () => setCopied(true),
      () => setCopied(false),
    )
  return (
    <div className="flex w-full flex-col gap-2 text-sm" role="alert" data-testid="sign-in-open-failed">
      <p>{t('auth.browserFailed')}</p>
      <code className="break-all rounded-md bg-muted px-2 py-1 text-left font-mono text-xs select-all" data-testid="sign-in-address">
        {state.url}
      </code>
      <Button variant="outline" size="sm" onClick={copy}>
        {copied ? t('auth.copied') : t('auth.copyAddress')}
      </Button>
    </div>
  )
}
