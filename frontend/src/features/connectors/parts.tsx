// Pieces the connector pages share: a tile that opens a dialog, a status dot, a bordered card, a section.
import type { ReactNode } from 'react'
import { Badge } from '@/components/ui/badge'
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, DialogTrigger } from '@/components/ui/dialog'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

export function StatusDot({ className }: { className?: string }) {
  return <span aria-hidden className={cn('inline-block size-2 shrink-0 rounded-full', className)} />
}

export function ConnectedBadge({ connected }: { connected: boolean }) {
  const { t } = useI18n()
  return (
    <Badge variant={connected ? 'success' : 'secondary'} data-testid="connector-badge">
      {connected ? t('connectors.connected') : t('connectors.notConnected')}
    </Badge>
  )
}

export interface ConnectorTileProps {
  testId: string
  icon: ReactNode
  /** The icon square's background. */
  iconBackground: string
  title: string
  subtitle?: ReactNode
  badge: ReactNode
  dialogTitle: string
  dialogDescription: string
  open: boolean
  onOpenChange: (open: boolean) => void
  /** Rendered only while the dialog is open. */
  children: ReactNode
}

export function ConnectorTile(p: ConnectorTileProps) {
  return (
    <Dialog open={p.open} onOpenChange={p.onOpenChange}>
      <DialogTrigger asChild>
        <button
          type="button"
          data-testid={p.testId}
          className="flex w-full cursor-pointer items-center justify-between gap-3 rounded-xl border bg-card px-4 py-3 text-left transition-colors hover:bg-muted/50"
        >
          <span className="flex min-w-0 items-center gap-3">
            <span
              className="flex size-8 shrink-0 items-center justify-center rounded-lg [&_svg]:size-4"
              style={{ background: p.iconBackground }}
            >
              {p.icon}
            </span>
            <span className="flex min-w-0 flex-col">
              <span className="text-sm font-medium">{p.title}</span>
              {p.subtitle && <span className="truncate text-xs text-muted-foreground">{p.subtitle}</span>}
            </span>
          </span>
          {p.badge}
        </button>
      </DialogTrigger>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{p.dialogTitle}</DialogTitle>
          <DialogDescription>{p.dialogDescription}</DialogDescription>
        </DialogHeader>
        {p.open && p.children}
      </DialogContent>
    </Dialog>
  )
}

export { SettingsCard as Card, SettingsSection as Section } from '@/features/settings'

/** Opens an outside page in a new browser window without handing it this window or the referrer. */
export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" className={cn('text-primary underline-offset-4 hover:underline', className)}>
      {children}
    </a>
  )
}
