// What a sign-in attempt tells the user wherever it starts: the browser opening, an address to open by hand,
// or why it did not go through.
import { useCallback, useEffect, useRef, useState } from 'react'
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

/** Where the last attempt stands; `error` null is the generic failure (refused without a reason, timed out).
 * `retry` starts a new attempt. */
export type SignInState =
  | (({ kind: 'opening'; url: string; opened: boolean } | { kind: 'failed'; error: string | null }) & { retry: () => void })
  | null

/** How long "the browser is opening" stands alone before the address is offered too. */
export const ADDRESS_AFTER_MS = 5_000

/** The cloud sign-in with its state for `SignInFeedback`. */
export function useCloudSignIn(onComplete: () => void): { open: () => void; state: SignInState } {
  const [state, setState] = useState<SignInState>(null)
  const again = useRef<() => void>(() => {})
  const signIn = signInWithCloud({
    ...cloudSignIn,
    onComplete: () => {
      setState(null)
      onComplete()
    },
    onOpening: (url, opened) => setState({ kind: 'opening', url, opened, retry: again.current }),
    onError: (error) => setState({ kind: 'failed', error: error ?? null, retry: again.current }),
  })
  const open = useCallback(() => {
    setState(null)
    signIn.open()
  }, [signIn])
  again.current = open
  return { open, state }
}

/** True once an attempt has said "opening" for `ADDRESS_AFTER_MS` without an end. */
function useLongOpening(state: SignInState): boolean {
  const [longFor, setLongFor] = useState<SignInState>(null)
  useEffect(() => {
    if (state?.kind !== 'opening' || !state.opened) return
    const timer = setTimeout(() => setLongFor(state), ADDRESS_AFTER_MS)
    return () => clearTimeout(timer)
  }, [state])
  return state !== null && longFor === state
}

/** The sign-in address to open by hand: copy it, or try the browser again. */
function AddressToOpen({ intro, url, retry }: { intro: string; url: string; retry: () => void }) {
  const { t } = useI18n()
  const [copied, setCopied] = useState(false)
  const copy = () =>
    void navigator.clipboard?.writeText(url).then(
      () => setCopied(true),
      () => setCopied(false),
    )
  return (
    <div className="flex w-full flex-col gap-2 text-sm" role="alert" data-testid="sign-in-open-failed">
      <p>{intro}</p>
      <code className="break-all rounded-md bg-muted px-2 py-1 text-left font-mono text-xs select-all" data-testid="sign-in-address">
        {url}
      </code>
      <div className="flex gap-2">
        <Button variant="outline" size="sm" className="flex-1" onClick={copy}>
          {copied ? t('auth.copied') : t('auth.copyAddress')}
        </Button>
        <Button variant="outline" size="sm" className="flex-1" onClick={retry} data-testid="sign-in-retry">
          {t('auth.retry')}
        </Button>
      </div>
    </div>
  )
}

export function SignInFeedback({ state }: { state: SignInState }) {
  const { t } = useI18n()
  const long = useLongOpening(state)
  if (!state) return null
  if (state.kind === 'failed') {
    return (
      <p className="text-sm text-destructive" role="alert" data-testid="sign-in-failed">
        {state.error ?? t('auth.signInFailed')}
      </p>
    )
  }
  if (!state.opened) return <AddressToOpen intro={t('auth.browserFailed')} url={state.url} retry={state.retry} />
  return (
    <>
      <p className="text-sm text-muted-foreground" role="status" data-testid="sign-in-opening">
        {t('auth.browserOpening')}
      </p>
      {long && <AddressToOpen intro={t('auth.browserSlow')} url={state.url} retry={state.retry} />}
    </>
  )
}
