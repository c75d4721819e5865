import { Lightning, Trash } from '@phosphor-icons/react'
import { useEffect, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { Input } from '@/components/ui/input'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { Switch } from '@/components/ui/switch'
import { Tabs, TabsList, TabsTrigger } from '@/components/ui/tabs'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { useSettingsContext } from '@/lib/chatSettings'
import {
  getDictationShortcut,
  getDocsSearchShortcut,
  getGlobalShortcut,
  setDictationShortcut,
  setDocsSearchShortcut,
  setGlobalShortcut,
} from '@/lib/desktop'
import { useSettings, useUpdateSettings, type ModelInfo, type QuickChatCommand, type Settings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { isMacPlatform } from '@/lib/platform'
import { DEFAULT_QUICK_CHAT_COMMANDS, normaliseQuickChatCommands, quickChatActions, sameQuickChatCommands } from './quickChatCommands'
import { SettingsPage, SettingsPageHeader } from './rows'
import { usePlatform } from './usePlatform'
import {
  DEFAULT_DICTATION_SHORTCUT,
  DEFAULT_DOCS_SEARCH_SHORTCUT,
  DEFAULT_QUICK_CHAT_SHORTCUT,
  ShortcutRecorder,
} from './ShortcutRecorder'

const capitalised = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s)

/** Writes one settings field, awaiting it; the toasts say how it went. */
function useFieldWriter() {
  const update = useUpdateSettings()
  return async (fields: Partial<Settings>, success: string | null, failure: string) => {
    try {
      await update.mutateAsync(fields)
      if (success) toast.success(success)
    } catch {
      toast.error(failure)
    }
  }
}

export function ProviderLogo({ provider, className }: { provider: string; className?: string }) {
  if (provider === 'anthropic') {
    return (
      <svg viewBox="0 0 24 24" role="img" aria-label="Anthropic" className={cn('size-3.5 fill-current', className)}>
        <path d="M13.8 3h3.6L24 21h-3.6L13.8 3Zm-7.2 0h3.8L17 21h-3.7l-1.4-3.8H5L3.6 21H0L6.6 3Zm4.2 11.2L8.5 7.9l-2.3 6.3h4.6Z" />
      </svg>
    )
  }
  if (provider === 'openai') {
    return (
      <svg viewBox="0 0 24 24" role="img" aria-label="OpenAI" className={cn('size-3.5 fill-current', className)}>
        <path d="M12 2a5 5 0 0 1 4.8 3.6A5 5 0 0 1 20.6 12a5 5 0 0 1-3.8 6.4A5 5 0 0 1 7.2 18.4 5 5 0 0 1 3.4 12a5 5 0 0 1 3.8-6.4A5 5 0 0 1 12 2Zm0 2.2a2.8 2.8 0 0 0-2.8 2.8v5l4.3 2.5 1.1-.6-3.2-1.9V7a1.6 1.6 0 0 1 3.2 0v.4l2 1.1V7A2.8 2.8 0 0 0 12 4.2Z" />
      </svg>
    )
  }
  return (
    <span className={cn('flex size-3.5 items-center justify-center rounded-sm bg-muted text-[0.6rem] font-bold', className)}>
      {(provider[0] ?? '?').toUpperCase()}
    </span>
  )
}

function ModelGrid() {
  const { t } = useI18n()
  const { data } = useSettings()
  const write = useFieldWriter()
  const { selectedModel, setSelectedModel } = useSettingsContext()
  const models: ModelInfo[] = data?.available_models ?? []
  const configured = data?.configured_providers ?? {}
  // the chat switches first; the page's own write says how saving went
  const choose = (id: string) => {
    setSelectedModel(id)
    void write({ default_model: id }, t('chat.modelUpdated'), t('chat.failedSaveModel'))
  }
  return (
    <div className="grid grid-cols-1 gap-2 sm:grid-cols-2" data-testid="model-grid">
      {models.map((m) => {
        const enabled = configured[m.provider] === true
        const isSelected = m.id === selectedModel
        return (
          <button
            key={m.id}
            type="button"
            disabled={!enabled}
            onClick={() => choose(m.id)}
            data-testid={`model-card-${m.id}`}
            aria-pressed={isSelected}
            className={cn(
              'flex items-center gap-3 rounded-lg border px-3 py-2 text-left',
              isSelected && 'border-brand bg-brand/10 ring-2 ring-brand/30',
              !enabled && 'cursor-not-allowed opacity-40',
            )}
          >
            <span className="flex size-7 items-center justify-center rounded-md bg-muted">
              <ProviderLogo provider={m.provider} />
            </span>
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="truncate text-sm font-medium">{m.name}</span>
              <span className="text-xs text-muted-foreground">{capitalised(m.provider)}</span>
            </span>
            {!enabled && <span className="text-xs text-muted-foreground">{t('common.noKey')}</span>}
          </button>
        )
      })}
    </div>
  )
}

function Segmented<T extends string>({
  value,
  options,
  onChange,
  testId,
}: {
  value: T
  options: { value: T; label: ReactNode }[]
  onChange: (value: T) => void
  testId?: string
}) {
  return (
    <Tabs value={value} onValueChange={(v) => onChange(v as T)}>
      <TabsList variant="button" data-testid={testId}>
        {options.map((o) => (
          <TabsTrigger key={o.value} value={o.value}>
            {o.label}
          </TabsTrigger>
        ))}
      </TabsList>
    </Tabs>
  )
}

export function DefaultBrowserPicker() {
  const { t } = useI18n()
  const { data } = useSettings()
  const write = useFieldWriter()
  const { isMac } = usePlatform()
  // Safari exists only on macOS: elsewhere it is neither offered nor shown as chosen (the system's browser opens).
  const safari = isMac || isMacPlatform()
  const stored = data?.default_browser ?? 'system'
  const value = stored === 'safari' && !safari ? 'system' : stored
  const resolved = data?.resolved_browser
  type Browser = NonNullable<Settings['default_browser']>
  const options: { value: Browser; label: ReactNode }[] = [
    {
      value: 'system',
      label: (
        <>
          {t('settings.browserSystem')}
          {value === 'system' && resolved && <span className="ml-1 text-xs text-muted-foreground">({capitalised(resolved)})</span>}
        </>
      ),
    },
    ...(safari ? [{ value: 'safari' as const, label: 'Safari' }] : []),
    { value: 'chrome', label: 'Chrome' },
    { value: 'playwright', label: 'Playwright' },
  ]
  return (
    <Segmented
      value={value}
      options={options}
      testId="default-browser"
      onChange={(v) => void write({ default_browser: v }, t('settings.browserUpdated'), t('settings.browserFailed'))}
    />
  )
}

function ToggleBlock({ title, note, field }: { title: string; note: string; field: 'quick_chat_auto_mic' | 'quick_chat_auto_screenshot' }) {
  const { t } = useI18n()
  const { data } = useSettings()
  const write = useFieldWriter()
  return (
    <div className="flex items-center justify-between gap-4 rounded-lg border px-4 py-3">
      <div>
        <div className="text-sm font-medium">{title}</div>
        <div className="text-sm text-muted-foreground">{note}</div>
      </div>
      <Switch
        aria-label={title}
        data-testid={field}
        checked={data?.[field] === true}
        onCheckedChange={(v) => void write({ [field]: v }, null, t('settings.settingFailed'))}
      />
    </div>
  )
}

export function QuickChatAutoMicToggle() {
  const { t } = useI18n()
  return <ToggleBlock title={t('settings.quickChatAutoMic')} note={t('settings.quickChatAutoMicDesc')} field="quick_chat_auto_mic" />
}
export function QuickChatAutoScreenshotToggle() {
  const { t } = useI18n()
  return <ToggleBlock title={t('settings.quickChatAutoScreenshot')} note={t('settings.quickChatAutoScreenshotDesc')} field="quick_chat_auto_screenshot" />
}

const ACTION_LABELS = {
  record_with_notes: 'settings.actionRecordWithNotes',
  start_recap: 'settings.actionStartRecap',
  create_note: 'settings.actionCreateNote',
} as const

export function QuickChatCommandsEditor() {
  const { t } = useI18n()
  const { data } = useSettings()
  const update = useUpdateSettings()
  const saved = data?.quick_chat_commands
  const [rows, setRows] = useState<QuickChatCommand[]>(() => (saved?.length ? saved : DEFAULT_QUICK_CHAT_COMMANDS))
  useEffect(() => setRows(saved?.length ? saved : DEFAULT_QUICK_CHAT_COMMANDS), [saved])
  const normalised = normaliseQuickChatCommands(rows)
  const dirty = !sameQuickChatCommands(normalised, saved ?? []) && !update.isPending
  const edit = (i: number, patch: Partial<QuickChatCommand>) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)))
  const save = async () => {
    try {
      await update.mutateAsync({ quick_chat_commands: normalised })
      toast.success(t('settings.commandsSaved'))
    } catch {
      toast.error(t('settings.commandsSaveFailed'))
    }
  }
  return (
    <div className="flex flex-col gap-2" data-testid="quick-chat-commands">
      <div>
        <div className="text-sm font-medium">{t('settings.quickChatCommands')}</div>
        <div className="text-sm text-muted-foreground">{t('settings.quickChatCommandsDesc')}</div>
      </div>
      {rows.length === 0 ? (
        <EmptyState size="sm" icon={<Lightning />} title={t('settings.noCommands')} />
      ) : (
        rows.map((row, i) => (
          <div key={i} className="flex items-center gap-2">
            <Input className="font-mono" placeholder=">record" value={row.trigger} onChange={(e) => edit(i, { trigger: e.target.value })} />
            <span aria-hidden>→</span>
            <Select value={row.action} onValueChange={(action) => edit(i, { action })}>
              <SelectTrigger className="w-48">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {quickChatActions.map((a) => (
                  <SelectItem key={a.value} value={a.value}>
                    {t(ACTION_LABELS[a.value])}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <Button variant="ghost" size="icon-sm" aria-label={t('settings.removeCommand')} onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
              <Trash />
            </Button>
          </div>
        ))
      )}
      <div className="flex gap-2">
        <Button variant="outline" size="sm" onClick={() => setRows((rs) => [...rs, { trigger: '', action: 'start_recap' }])}>
          + {t('settings.addCommand')}
        </Button>
        <Button size="sm" disabled={!dirty} onClick={() => void save()}>
          {update.isPending ? t('settings.commandsSaving') : t('settings.commandsSave')}
        </Button>
      </div>
    </div>
  )
}

export function lowMemoryStatus(totalRamGb: number | undefined, active: boolean, mode: string, t: I18nValue['t']): string {
  const ram = typeof totalRamGb === 'number' && totalRamGb > 0 ? t('settings.lowMemoryDetected', { ram: Math.round(totalRamGb * 10) / 10 }) : ''
  const state = t(active ? 'settings.lowMemoryActive' : 'settings.lowMemoryInactive')
  return `${ram}${state}${mode === 'auto' ? t('settings.lowMemoryAutoSuffix') : ''}.`
}

export function LowMemoryModeControl() {
  const { t } = useI18n()
  const { data } = useSettings()
  const write = useFieldWriter()
  const mode = data?.low_memory_mode ?? 'auto'
  type Mode = NonNullable<Settings['low_memory_mode']>
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm text-muted-foreground">{t('settings.lowMemoryDesc')}</p>
      <Segmented<Mode>
        value={mode}
        testId="low-memory-mode"
        options={[
          { value: 'auto', label: t('settings.lowMemoryAuto') },
          { value: 'on', label: t('settings.lowMemoryOn') },
          { value: 'off', label: t('settings.lowMemoryOff') },
        ]}
        onChange={(v) => void write({ low_memory_mode: v }, t('settings.lowMemoryUpdated'), t('settings.lowMemoryFailed'))}
      />
      <p className="text-sm text-muted-foreground" data-testid="low-memory-status">
        {lowMemoryStatus(data?.total_ram_gb, data?.low_memory_active === true, mode, t)}
      </p>
    </div>
  )
}

function Block({ title, note, children }: { title: string; note?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <div>
        <h2 className="text-base font-semibold">{title}</h2>
        {note && <p className="text-sm text-muted-foreground">{note}</p>}
      </div>
      {children}
    </section>
  )
}

export default function AgentSettings() {
  const { t } = useI18n()
  return (
    <SettingsPage testId="agent-settings">
      <SettingsPageHeader title={t('settings.agentTab')} description={t('settings.defaultModelDescription')} />
      <Block title={t('settings.defaultModel')}>
        <ModelGrid />
      </Block>
      <Block title={t('settings.defaultBrowser')}>
        <DefaultBrowserPicker />
      </Block>
      <Block title={t('settings.globalShortcut')} note={t('settings.globalShortcutDesc')}>
        <ShortcutRecorder
          testId="shortcut-quick-chat"
          name={t('settings.globalShortcut')}
          defaultShortcut={DEFAULT_QUICK_CHAT_SHORTCUT}
          get={getGlobalShortcut}
          set={setGlobalShortcut}
        />
      </Block>
      <Block title={t('settings.dictationShortcut')} note={t('settings.dictationShortcutDesc')}>
        <ShortcutRecorder
          testId="shortcut-dictation"
          name={t('settings.dictationShortcut')}
          defaultShortcut={DEFAULT_DICTATION_SHORTCUT}
          get={getDictationShortcut}
          set={setDictationShortcut}
        />
      </Block>
      <Block title={t('settings.docsSearchShortcut')} note={t('settings.docsSearchShortcutDesc')}>
        <ShortcutRecorder
          testId="shortcut-docs-search"
          name={t('settings.docsSearchShortcut')}
          defaultShortcut={DEFAULT_DOCS_SEARCH_SHORTCUT}
          get={getDocsSearchShortcut}
          set={setDocsSearchShortcut}
        />
      </Block>
      <Block title={t('settings.quickChat')}>
        <QuickChatAutoMicToggle />
        <QuickChatAutoScreenshotToggle />
        <QuickChatCommandsEditor />
      </Block>
      <Block title={t('settings.performance')}>
        <LowMemoryModeControl />
      </Block>
    </SettingsPage>
  )
}
