// The layout pieces every settings page is made of: card, row, row parts, divider, section, header, toggle row.
import { ArrowCounterClockwise } from '@phosphor-icons/react'
import type { MouseEvent, ReactNode } from 'react'
import { Label } from '@/components/ui/label'
import { Switch } from '@/components/ui/switch'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

export function SettingsCard({ children, className }: { children?: ReactNode; className?: string }) {
  return <div data-slot="settings-card" className={cn('overflow-hidden rounded-xl border bg-card', className)}>{children}</div>
}

export function SettingsRow({ children, disabled = false, className }: { children?: ReactNode; disabled?: boolean; className?: string }) {
  return (
    <div
      data-slot="settings-row"
      data-disabled={disabled || undefined}
      className={cn('flex min-h-16 items-start justify-between gap-4 px-4 py-3', disabled && 'text-muted-foreground', className)}
    >
      {children}
    </div>
  )
}

export function SettingsRowInfo({ children, icon }: { children?: ReactNode; icon?: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-1 items-start gap-3">
      {icon && <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-muted [&_svg]:size-4">{icon}</span>}
      <div className="flex min-w-0 flex-1 flex-col gap-1">{children}</div>
    </div>
  )
}

export function ResetToDefaultButton({ label, onClick }: { label: string; onClick: () => void }) {
  const { t } = useI18n()
  const click = (e: MouseEvent) => {
    e.stopPropagation()
    onClick()
  }
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={t('settings.resetNamed', { label })}
          onClick={click}
          className="flex size-5 items-center justify-center rounded-sm text-muted-foreground hover:bg-muted hover:text-foreground"
        >
          <ArrowCounterClockwise className="size-3" />
        </button>
      </TooltipTrigger>
      <TooltipContent side="top">{t('settings.resetToDefault')}</TooltipContent>
    </Tooltip>
  )
}

export function SettingsRowLabel({ children, resetAction }: { children?: ReactNode; resetAction?: ReactNode }) {
  const label = <Label className="text-base font-medium">{children}</Label>
  if (!resetAction) return label
  return (
    <div className="flex items-center gap-1">
      {label}
      <span className="flex size-5 items-center justify-center">{resetAction}</span>
    </div>
  )
}

export function SettingsRowDescription({ children }: { children?: ReactNode }) {
  return <p className="text-sm text-muted-foreground">{children}</p>
}

export function SettingsRowControl({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={cn('flex shrink-0 items-center gap-2 text-sm text-muted-foreground', className)}>{children}</div>
}

export function SettingsDivider() {
  return <div data-slot="settings-divider" className="border-t" />
}

export function SettingsPageHeader({ title, description, children }: { title?: ReactNode; description?: ReactNode; children?: ReactNode }) {
  return (
    <header className="flex flex-col gap-1">
      <h1 className="text-2xl font-bold">{title}</h1>
      {description && <p className="text-muted-foreground">{description}</p>}
      {children}
    </header>
  )
}

export function SettingsSectionTitle({ title, description }: { title?: ReactNode; description?: ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <h2 className="text-base font-semibold">{title}</h2>
      {description && <p className="text-sm text-muted-foreground">{description}</p>}
    </div>
  )
}

export function SettingsSection({
  title,
  description,
  children,
  className,
}: {
  title?: ReactNode
  description?: ReactNode
  children?: ReactNode
  className?: string
}) {
  return (
    <section className={cn('flex flex-col gap-3', className)}>
      {title && <SettingsSectionTitle title={title} description={description} />}
      {children}
    </section>
  )
}

export function SettingsToggleRow({
  title,
  description,
  checked,
  onCheckedChange,
  disabled = false,
  icon,
  testId,
}: {
  title: ReactNode
  description?: ReactNode
  checked: boolean
  onCheckedChange: (checked: boolean) => void
  disabled?: boolean
  icon?: ReactNode
  testId?: string
}) {
  return (
    <SettingsRow disabled={disabled}>
      <SettingsRowInfo icon={icon}>
        <SettingsRowLabel>{title}</SettingsRowLabel>
        {description && <SettingsRowDescription>{description}</SettingsRowDescription>}
      </SettingsRowInfo>
      <SettingsRowControl>
        <Switch checked={checked} onCheckedChange={onCheckedChange} disabled={disabled} data-testid={testId} aria-label={typeof title === 'string' ? title : undefined} />
      </SettingsRowControl>
    </SettingsRow>
  )
}

/** The column every settings page draws in. */
export function SettingsPage({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="mx-auto flex w-full max-w-3xl flex-col gap-6 px-6 py-8">
      {children}
    </div>
  )
}
