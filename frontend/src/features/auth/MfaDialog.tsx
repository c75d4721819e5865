import { useRef, useState, type FormEvent } from 'react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { verifyMfa, type MfaStatus } from './api'

const CODE_LENGTH = 6

/** Keeps digits only, at most six. */
export function cleanCode(text: string): string {
  return text.replace(/\D/g, '').slice(0, CODE_LENGTH)
}

/** Full-window entry of the six-digit code of the first enrolled factor. */
export function MfaDialog({ factors, onVerified }: { factors: MfaStatus['factors']; onVerified: () => void }) {
  const { t } = useI18n()
  const [code, setCode] = useState('')
  const [error, setError] = useState<string | null>(null)
  const [pending, setPending] = useState(false)
  const input = useRef<HTMLInputElement>(null)

  const retry = (message: string) => {
    setError(message)
    setCode('')
    input.current?.focus()
  }

  const submit = async (e: FormEvent) => {
    e.preventDefault()
    if (code.length < CODE_LENGTH || pending) return
    setError(null)
    setPending(true)
    try {
      const res = await verifyMfa(factors[0]?.id, code)
      if (res?.success) onVerified()
      else retry(t('mfa.invalidCode'))
    } catch {
      retry(t('mfa.failed'))
    } finally {
      setPending(false)
    }
  }

  return (
    <div className="fixed inset-0 flex items-center justify-center bg-background p-6" data-testid="mfa-dialog">
      <form onSubmit={submit} className="flex bg-card/70 shadow-lg backdrop-blur-xl w-full max-w-sm flex-col items-center gap-4 rounded-2xl border p-8">
        <img src="/orvik-logo.png" alt="Orvik" className="size-12" />
        <h1 className="text-lg font-semibold">{t('mfa.title')}</h1>
        <p className="text-center text-sm text-muted-foreground">{t('mfa.prompt')}</p>
        <input
          ref={input}
          aria-label={t('mfa.codeLabel')}
          className="h-12 w-full rounded-lg border bg-background text-center font-mono text-2xl tracking-[0.5em] outline-hidden focus-visible:ring-2 focus-visible:ring-ring"
          inputMode="numeric"
          autoComplete="one-time-code"
          autoFocus
          maxLength={CODE_LENGTH}
          placeholder="000000"
          value={code}
          onChange={(e) => setCode(cleanCode(e.target.value))}
        />
        {error && <p className="text-sm text-destructive">{error}</p>}
        <Button type="submit" className="w-full" disabled={pending || code.length < CODE_LENGTH}>
          {pending ? t('mfa.verifying') : t('mfa.verify')}
        </Button>
      </form>
    </div>
  )
}
