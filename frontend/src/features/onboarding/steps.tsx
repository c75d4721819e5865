// The frame the middle steps draw in, the step dots, the welcome and completion screens, and the workspace
// and security steps.
import { FolderOpen, FolderSimple, Globe, Plus, ShieldCheck, Terminal, Trash } from '@phosphor-icons/react'
import { m } from 'motion/react'
import { useEffect, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { allowedFolders, foldersText, useFolderDialog, withFolder } from '@/features/settings'
import { useI18n } from '@/i18n/i18n'
import { useSettings, useUpdateSettings } from '@/lib/settings'
import { useLatest } from '@/lib/useLatest'
import { cn } from '@/lib/utils'

export const DEFAULT_WORKSPACE = '~/wyk-workspace'

export interface StepProps {
  onNext: () => void
}

export function StepFrame({
  icon,
  title,
  description,
  children,
  top = '12vh',
  onSkip,
  primary,
}: {
  icon: ReactNode
  title: string
  description?: string
  children: ReactNode
  top?: string
  onSkip: () => void
  primary: ReactNode
}) {
  const { t } = useI18n()
  return (
    <m.div
      className="mx-auto flex w-full max-w-[32rem] flex-col items-center gap-4 px-6"
      style={{ paddingTop: top }}
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3 }}
    >
      <m.div
        className="flex size-16 items-center justify-center rounded-2xl bg-primary/10 text-3xl text-primary"
        initial={{ scale: 0.8 }}
        animate={{ scale: 1 }}
        transition={{ type: 'spring', stiffness: 200, delay: 0.1, duration: 0.3 }}
      >
        {icon}
      </m.div>
      <h1 className="text-center text-2xl font-bold">{title}</h1>
      {description && <p className="text-center text-sm text-muted-foreground">{description}</p>}
      <m.div className="w-full" initial={{ opacity: 0, y: 15 }} animate={{ opacity: 1, y: 0 }} transition={{ delay: 0.15 }}>
        {children}
      </m.div>
      <div className="flex w-full gap-3">
        <Button variant="secondary" className="flex-1" onClick={onSkip}>
          {t('onboarding.skip')}
        </Button>
        <div className="flex flex-1 [&>*]:flex-1">{primary}</div>
      </div>
    </m.div>
  )
}

export function OnboardingStepIndicator({ currentStep, totalSteps }: { currentStep: number; totalSteps: number }) {
  return (
    <div className="flex justify-center gap-2 pt-6" data-testid="step-indicator">
      {Array.from({ length: totalSteps }, (_, i) => (
        <span key={i} className="relative size-2 rounded-full bg-accent" data-done={i <= currentStep ? 'true' : 'false'}>
          {i <= currentStep && (
            <m.span
              className="absolute inset-0 rounded-full bg-primary"
              initial={{ scale: 0 }}
              animate={{ scale: 1 }}
              transition={{ type: 'spring', stiffness: 500, damping: 30 }}
            />
          )}
        </span>
      ))}
    </div>
  )
}

export function BirthStep({ onNext }: StepProps) {
  const { t } = useI18n()
  const next = useLatest(onNext)
  const fade = (delay: number) => ({ initial: { opacity: 0, y: 8 }, animate: { opacity: 1, y: 0 }, transition: { duration: 0.3, ease: 'easeOut' as const, delay } })
  return (
    <div className="fixed inset-0 flex flex-col items-center justify-center gap-6 bg-background" data-testid="onboarding-birth">
      <m.div {...fade(0.1)} className="select-none">
        <img src="/wyk-icon-light.svg" alt="WYK" draggable={false} className="h-28 dark:hidden" />
        <img src="/logo-wyk.png" alt="WYK" draggable={false} className="hidden h-28 dark:block" />
      </m.div>
      <m.h1 {...fade(0.25)} className="text-3xl font-bold">
        {t('onboarding.birthWelcome')}
      </m.h1>
      <m.div {...fade(0.6)}>
        <Button variant="ghost" onClick={next}>
          {t('onboarding.birthLetsGo')}
        </Button>
      </m.div>
      <m.div {...fade(0.8)} className="absolute bottom-8">
        <LanguageChoice />
      </m.div>
    </div>
  )
}

const LANGUAGES = [
  ['system', 'settings.languageSystem'],
  ['en', 'settings.languageEn'],
  ['fr', 'settings.languageFr'],
] as const

/** The interface language, offered from the first screen (the system's language until the user picks one). */
function LanguageChoice() {
  const { t } = useI18n()
  const { data } = useSettings()
  const update = useUpdateSettings()
  const current = data?.language ?? 'system'
  return (
    <div className="flex items-center gap-1 text-xs text-muted-foreground" role="group" aria-label={t('settings.language')}>
      <Globe className="mr-1 size-4" aria-hidden />
      {LANGUAGES.map(([value, label]) => (
        <Button
          key={value}
          variant="ghost"
          size="sm"
          aria-pressed={current === value}
          className={cn('h-7 px-2 text-xs', current === value ? 'bg-accent text-foreground' : 'text-muted-foreground')}
          onClick={() => {
            if (current !== value) update.mutate({ language: value })
          }}
        >
          {t(label)}
        </Button>
      ))}
    </div>
  )
}

/** Waits 1.5 s, then records the end of the flow; a failed write is shown with Retry. */
export function CompleteStep({ onComplete }: { onComplete: () => Promise<void> }) {
  const { t } = useI18n()
  const complete = useLatest(onComplete)
  const [failed, setFailed] = useState(false)
  const [busy, setBusy] = useState(false)
  const finish = useLatest(() => {
    setBusy(true)
    setFailed(false)
    complete().then(
      () => setBusy(false),
      () => {
        setBusy(false)
        setFailed(true)
      },
    )
  })
  useEffect(() => {
    const timer = setTimeout(finish, 1500)
    return () => clearTimeout(timer)
  }, [finish])
  return (
    <div className="flex flex-col items-center gap-8" data-testid="onboarding-complete">
      <m.div className="relative flex size-32 items-center justify-center" initial={{ scale: 0.5, opacity: 0 }} animate={{ scale: 1, opacity: 1 }} transition={{ duration: 0.3, ease: 'easeOut' }}>
        <span className="absolute size-32 animate-ping rounded-full bg-primary/20 [animation-duration:3s]" />
        <span className="absolute size-24 animate-pulse rounded-full bg-primary/30" />
        <span className="absolute size-16 rounded-full bg-primary/40 blur-md" />
        <img src="/orvik-logo.png" alt="Orvik" className="relative size-16 drop-shadow-lg" />
      </m.div>
      <m.h1 className="text-3xl font-bold" initial={{ opacity: 0, y: 10 }} animate={{ opacity: 1, y: 0 }} transition={{ delay: 0.2, duration: 0.3 }}>
        {t('onboarding.imReady')}
      </m.h1>
      {failed && (
        <div role="alert" className="flex flex-col items-center gap-2 text-sm text-destructive">
          {t('onboarding.completeFailed')}
          <Button variant="outline" onClick={finish} disabled={busy}>
            {t('onboarding.retry')}
          </Button>
        </div>
      )}
    </div>
  )
}

export function WorkspaceStep({ onNext }: StepProps) {
  const { t } = useI18n()
  const { data } = useSettings()
  const update = useUpdateSettings()
  const choose = useFolderDialog()
  const [chosen, setChosen] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  const current = typeof data?.workspace_dir === 'string' && data.workspace_dir !== '' ? data.workspace_dir : DEFAULT_WORKSPACE
  const shown = chosen ?? current

  async function pick() {
    const path = await choose?.()
    if (path) setChosen(path)
  }

  async function save() {
    setSaving(true)
    try {
      await update.mutateAsync({ workspace_dir: shown })
      onNext()
    } catch {
      toast.error(t('onboarding.saveFailed'))
    } finally {
      setSaving(false)
    }
  }

  return (
    <StepFrame
      icon={<FolderOpen weight="duotone" />}
      title={t('onboarding.workspaceTitle')}
      description={t('onboarding.workspaceDesc')}
      top="16vh"
      onSkip={onNext}
      primary={
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? t('common.saving') : t('onboarding.continue')}
        </Button>
      }
    >
      <div className="flex flex-col gap-3 rounded-xl border bg-muted/40 p-4">
        <div className="flex items-center gap-2">
          <code className="min-w-0 flex-1 truncate rounded-md bg-background px-2 py-1.5 font-mono text-sm" data-testid="workspace-path">
            {shown}
          </code>
          {choose && (
            <Button variant="secondary" onClick={() => void pick()}>
              {t('onboarding.workspaceChooseFolder')}
            </Button>
          )}
        </div>
        {[t('onboarding.workspaceProjects'), t('onboarding.workspaceDocuments')].map((name) => (
          <div key={name} className="flex items-center gap-2 text-sm text-muted-foreground">
            <FolderSimple /> {name}/
          </div>
        ))}
      </div>
    </StepFrame>
  )
}

/** The fields the security step writes: the folders as one text, as the settings page sends them. */
export function securityBody(mode: 'restricted' | 'full', folders: string[], autoExecute: boolean) {
  return { filesystem_mode: mode, extra_allowed_directories: foldersText(folders), terminal_require_approval: !autoExecute }
}

/** The step's starting choices, taken from the current settings. */
export function securityStart(data: { filesystem_mode?: unknown; extra_allowed_directories?: unknown; terminal_require_approval?: unknown } | undefined) {
  return {
    mode: data?.filesystem_mode === 'full' ? ('full' as const) : ('restricted' as const),
    folders: allowedFolders(data?.extra_allowed_directories),
    // an absent setting asks: a command a model chose never runs unasked by default
    autoExecute: data?.terminal_require_approval === false,
  }
}

export function SecurityStep({ onNext }: StepProps) {
  const { t } = useI18n()
  const { data } = useSettings()
  const update = useUpdateSettings()
  const choose = useFolderDialog()
  const [start] = useState(() => securityStart(data))
  const [mode, setMode] = useState(start.mode)
  const [folders, setFolders] = useState(start.folders)
  const [autoExecute, setAutoExecute] = useState(start.autoExecute)
  const [saving, setSaving] = useState(false)
  const workspace = typeof data?.workspace_dir === 'string' && data.workspace_dir !== '' ? data.workspace_dir : DEFAULT_WORKSPACE

  async function add() {
    const path = await choose?.()
    const next = path ? withFolder(folders, path) : null
    if (next === 'comma') toast.error(t('onboarding.securityFolderComma'))
    else if (next) setFolders(next)
  }

  async function save() {
    setSaving(true)
    try {
      await update.mutateAsync(securityBody(mode, folders, autoExecute))
      onNext()
    } catch {
      toast.error(t('onboarding.saveFailed'))
    } finally {
      setSaving(false)
    }
  }

  const options = [
    { id: 'restricted' as const, Icon: ShieldCheck, title: t('onboarding.securityRestrictedTitle'), desc: t('onboarding.securityRestrictedDesc') },
    { id: 'full' as const, Icon: Globe, title: t('onboarding.securityFullTitle'), desc: t('onboarding.securityFullDesc') },
  ]
  return (
    <StepFrame
      icon={<ShieldCheck weight="duotone" />}
      title={t('onboarding.securityTitle')}
      description={t('onboarding.securityDesc')}
      onSkip={onNext}
      primary={
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? t('common.saving') : t('onboarding.continue')}
        </Button>
      }
    >
      <div className="flex flex-col gap-3">
        {options.map(({ id, Icon, title, desc }) => (
          <button
            key={id}
            type="button"
            aria-pressed={mode === id}
            onClick={() => setMode(id)}
            className={cn('flex w-full items-start gap-3 rounded-xl border p-4 text-left', mode === id ? 'border-primary bg-primary/10' : 'bg-muted/40 text-muted-foreground')}
          >
            <Icon className={cn('mt-0.5 size-5', mode === id && 'text-primary')} weight={mode === id ? 'fill' : 'duotone'} />
            <span>
              <span className="block font-medium text-foreground">{title}</span>
              <span className="block text-sm">{desc}</span>
            </span>
          </button>
        ))}
        {mode === 'restricted' && (
          <m.div initial={{ height: 0, opacity: 0 }} animate={{ height: 'auto', opacity: 1 }} transition={{ duration: 0.2 }} className="flex flex-col gap-2 overflow-hidden">
            <p className="text-sm text-muted-foreground">{t('onboarding.securityExtraDirs')}</p>
            <div className="flex items-center gap-2 rounded-md bg-muted/40 px-3 py-2 text-sm">
              <FolderOpen className="text-primary" />
              <code className="flex-1 truncate font-mono">{workspace}</code>
              <span className="rounded bg-primary/10 px-1.5 text-xs text-primary">{t('settings.securityWorkspace')}</span>
            </div>
            {folders.map((folder) => (
              <div key={folder} className="flex items-center gap-2 rounded-md bg-muted/40 px-3 py-2 text-sm" data-testid="extra-folder">
                <FolderOpen className="text-muted-foreground" />
                <code className="flex-1 truncate font-mono">{folder}</code>
                <Button variant="ghost" size="icon-sm" aria-label={t('onboarding.removeLine')} onClick={() => setFolders((list) => list.filter((f) => f !== folder))}>
                  <Trash />
                </Button>
              </div>
            ))}
            {choose && (
              <Button variant="ghost" size="sm" className="self-start" onClick={() => void add()}>
                <Plus /> {t('onboarding.securityAddFolder')}
              </Button>
            )}
          </m.div>
        )}
        <m.button
          type="button"
          aria-pressed={autoExecute}
          onClick={() => setAutoExecute((v) => !v)}
          initial={{ opacity: 0, y: 10 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ delay: 0.2 }}
          className={cn('flex w-full items-start gap-3 rounded-xl border p-4 text-left', autoExecute ? 'border-primary bg-primary/10' : 'bg-muted/40')}
        >
          <Terminal className={cn('mt-0.5 size-5', autoExecute && 'text-primary')} weight={autoExecute ? 'fill' : 'duotone'} />
          <span>
            <span className="block font-medium">{t('onboarding.terminalAutoExecTitle')}</span>
            <span className="block text-sm text-muted-foreground">{autoExecute ? t('onboarding.terminalAutoExecOnDesc') : t('onboarding.terminalAutoExecOffDesc')}</span>
          </span>
        </m.button>
      </div>
    </StepFrame>
  )
}
