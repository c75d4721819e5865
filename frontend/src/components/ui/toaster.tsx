import { CheckCircle, Info, SpinnerGap, Warning, XCircle } from '@phosphor-icons/react'
import type { CSSProperties } from 'react'
import { Toaster, type ToasterProps } from 'sonner'
import { useDocumentTheme } from './use-document-theme'

/** The window's toaster; toasts follow the document's theme. */
export function AppToaster(props: ToasterProps) {
  const theme = useDocumentTheme()
  return (
    <Toaster
      theme={theme}
      className="toaster group"
      toastOptions={{ className: 'cn-toast' }}
      icons={{
        success: <CheckCircle size={16} />,
        info: <Info size={16} />,
        warning: <Warning size={16} />,
        error: <XCircle size={16} />,
        loading: <SpinnerGap size={16} className="animate-spin" />,
      }}
      style={
        {
          '--normal-bg': 'var(--popover)',
          '--normal-text': 'var(--popover-foreground)',
          '--normal-border': 'var(--border)',
          '--border-radius': 'var(--radius)',
        } as CSSProperties
      }
      {...props}
    />
  )
}
