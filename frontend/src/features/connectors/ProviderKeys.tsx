// The provider keys: the key row, the keys page at /settings/keys, and the two token tiles of the
// integrations page. Values are trimmed and only filled fields are sent; the toast tells what the saved
// status says (active, or waiting for a restart); a stored key can be removed.
import { ArrowsClockwise, CloudArrowUp, FloppyDisk, Key, Phone, Trash } from '@phosphor-icons/react'
import { useQueryClient } from '@tanstack/react-query'
import { useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { connectorKeys, modelCheckOptions, type ApiKeysStatus, type ApiKeysUpdate } from './api'
import { useApiKeys, useModelCheck, useRemoveApiKey, useSaveApiKeys } from './hooks'
import { flag, keysBody, keyState, modelCheckLine, modelState, savedOutcome, type ModelState } from './logic'
import { SettingsPage, SettingsPageHeader } from '@/features/settings'
import { Card, ConnectedBadge, ConnectorTile, ExternalLink, Section, StatusDot } from './parts'

const STATE_LOOK = {
  ready: { dot: 'bg-primary', text: 'text-primary', label: 'connectors.ready' },
  restart: { dot: 'bg-muted-foreground', text: 'text-muted-foreground', label: 'connectors.restartNeeded' },
  none: { dot: 'bg-muted-foreground/40', text: 'text-muted-foreground/70', label: 'connectors.notConfigured' },
  checking: { dot: 'bg-muted-foreground/40 animate-pulse', text: 'text-muted-foreground', label: 'connectors.checking' },
  failing: { dot: 'bg-destructive', text: 'text-destructive', label: 'connectors.notAnswering' },
  incomplete: { dot: 'bg-muted-foreground', text: 'text-muted-foreground', label: 'connectors.modelIncomplete' },
} as const satisfies Record<ModelState, { dot: string; text: string; label: TextKey }>

/** Saves the filled fields, then reads the status again and says what it shows. */
function useKeySaver() {
  const client = useQueryClient()
  const save = useSaveApiKeys()
  const run = async (body: ApiKeysUpdate): Promise<'active' | 'restart'> => {
    await save.mutateAsync(body)
    const status = client.getQueryData<ApiKeysStatus>(connectorKeys.apiKeys)
    return savedOutcome(status, Object.keys(body))
  }
  // the stored key goes with its address: a new address saved without a key removes it
  const keyDropped = (hadKey: boolean, body: ApiKeysUpdate) =>
    hadKey && 'openai_base_url' in body && !('openai' in body) &&
    !flag(client.getQueryData<ApiKeysStatus>(connectorKeys.apiKeys)?.in_file, 'openai')
  const { t } = useI18n()
  /** The keys page's save: the chat model's address is asked for its models before anything is called active. */
  const savePage = async (body: ApiKeysUpdate, hadKey: boolean) => {
    const outcome = await run(body)
    const model = MODEL_FIELDS.some((f) => f in body) ? await client.fetchQuery({ ...modelCheckOptions(), staleTime: 0 }).catch(() => undefined) : undefined
    const problem = model && !model.ok ? (modelCheckLine(model, t) ?? `${t('connectors.modelIncomplete')}.`) : null
    if (keyDropped(hadKey, body)) toast.warning(t('connectors.keyClearedForAddress'))
    else if (problem) toast.error(t('connectors.keysSavedNotAnswering', { detail: problem }))
    else toast.success(outcome === 'active' ? t('connectors.keysSavedActive') : t('connectors.keysSavedRestart'))
    const unlisted = model?.ok ? modelCheckLine(model, t) : null
    if (unlisted) toast.warning(unlisted)
  }
  return { run, keyDropped, savePage, isPending: save.isPending }
}

function RemoveKeyButton({ name }: { name: string }) {
  const { t } = useI18n()
  const client = useQueryClient()
  const remove = useRemoveApiKey()
  const doRemove = async () => {
    try {
      await remove.mutateAsync(name)
      const outcome = savedOutcome(client.getQueryData<ApiKeysStatus>(connectorKeys.apiKeys), [name], 'removed')
      toast.success(outcome === 'restart' ? t('connectors.keyRemovedRestart') : t('connectors.keyRemoved'))
    } catch {
      toast.error(t('connectors.keyRemoveFailed'))
    }
  }
  return (
    <Button variant="ghost" size="xs" className="text-muted-foreground" onClick={() => void doRemove()} disabled={remove.isPending} data-testid={`remove-${name}`}>
      <Trash />
      {t('connectors.removeKey')}
    </Button>
  )
}

interface KeyInputProps {
  name: string
  value: string
  onChange: (value: string) => void
  placeholder: string
  inFile: boolean
  caption: string
  secret?: boolean
}

function KeyInput({ name, value, onChange, placeholder, inFile, caption, secret = true }: KeyInputProps) {
  const { t } = useI18n()
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-2">
        <Input
          data-testid={`key-${name}`}
          type={secret ? 'password' : 'text'}
          value={value}
          autoComplete="off"
          spellCheck={false}
          placeholder={secret && inFile ? t('connectors.savedMark') : placeholder}
          onChange={(e) => onChange(e.target.value)}
        />
        {secret && inFile && <RemoveKeyButton name={name} />}
      </div>
      <span className="text-xs text-muted-foreground">{caption}</span>
    </div>
  )
}

export interface ProviderKeyRowProps {
  name: string
  provider: string
  envVar: string
  placeholder: string
  inFile: boolean
  loaded: boolean
  value: string
  onChange: (value: string) => void
  helpUrl: string
  children?: ReactNode
  /** A state read elsewhere than from the key (the chat model's, from its address) and what is wrong. */
  state?: ModelState
  problem?: string | null
  /** The reason as the system gave it, on hover. */
  problemDetail?: string
}

export function ProviderKeyRow(p: ProviderKeyRowProps) {
  const { t } = useI18n()
  const look = STATE_LOOK[p.state ?? keyState(p.inFile, p.loaded)]
  return (
    <div className="flex flex-col gap-2 border-b px-4 py-3 last:border-b-0" data-testid={`key-row-${p.name}`}>
      <div className="flex items-center justify-between">
        <span className="flex items-center gap-2 text-sm">
          <StatusDot className={look.dot} />
          <span className="font-medium">{p.provider}</span>
          <span className={cn('text-xs', look.text)} data-testid="key-state">
            {t(look.label)}
          </span>
        </span>
        <ExternalLink href={p.helpUrl} className="text-xs">
          {t('connectors.getKey')}
        </ExternalLink>
      </div>
      {p.problem && (
        <p className="text-xs text-destructive" data-testid="key-problem" title={p.problemDetail}>
          {p.problem}
        </p>
      )}
      <KeyInput name={p.name} value={p.value} onChange={p.onChange} placeholder={p.placeholder} inFile={p.inFile} caption={p.envVar} />
      {p.children}
    </div>
  )
}

interface BlockField {
  name: string
  placeholder: string
  caption: string
  secret: boolean
}

function KeyBlock(p: {
  title: string
  configured: boolean
  linkText: string
  helpUrl: string
  fields: BlockField[]
  values: Record<string, string>
  inFile: (name: string) => boolean
  onChange: (name: string, value: string) => void
  note?: string
}) {
  const { t } = useI18n()
  return (
    <div className="flex flex-col gap-2 border-b px-4 py-3 last:border-b-0">
      <div className="flex items-center justify-between">
        <span className="flex items-center gap-2 text-sm">
          <span className="font-medium">{p.title}</span>
          {p.configured && <span className="text-xs text-primary">{t('connectors.configured')}</span>}
        </span>
        <ExternalLink href={p.helpUrl} className="text-xs">
          {p.linkText}
        </ExternalLink>
      </div>
      {p.fields.map((f) => (
        <KeyInput
          key={f.name}
          name={f.name}
          value={p.values[f.name] ?? ''}
          onChange={(v) => p.onChange(f.name, v)}
          placeholder={f.placeholder}
          inFile={p.inFile(f.name)}
          caption={f.caption}
          secret={f.secret}
        />
      ))}
      {p.note && <p className="text-xs text-muted-foreground">{p.note}</p>}
    </div>
  )
}

const MODEL_FIELDS = ['openai', 'openai_base_url', 'openai_model']

export const PAGE_KEYS = [
  'openai',
  'openai_base_url',
  'openai_model',
  'anthropic',
  'aws_access_key',
  'aws_secret_key',
  'google',
  'elevenlabs',
  'azure_speech_key',
  'azure_speech_region',
] as const

export function ProviderKeysPage() {
  const { t } = useI18n()
  const { data: status, refetch, isFetching } = useApiKeys()
  const saver = useKeySaver()
  const [values, setValues] = useState<Record<string, string>>({})
  const [saving, setSaving] = useState(false)
  const set = (name: string) => (value: string) => setValues((v) => ({ ...v, [name]: value }))
  const inFile = (name: string) => flag(status?.in_file, name)
  const loaded = (name: string) => flag(status?.loaded, name)
  const check = useModelCheck()
  const row = (name: string, provider: string, envVar: string, placeholder: string, helpUrl: string, children?: ReactNode) => (
    <ProviderKeyRow
      {...(name === 'openai'
        ? {
            state: modelState(check.data, check.isFetching, inFile(name), loaded(name)),
            problem: check.isFetching ? null : modelCheckLine(check.data, t),
            problemDetail: check.data?.detail,
          }
        : {})}
      name={name}
      provider={provider}
      envVar={envVar}
      placeholder={placeholder}
      inFile={inFile(name)}
      loaded={loaded(name)}
      value={values[name] ?? ''}
      onChange={set(name)}
      helpUrl={helpUrl}
    >
      {children}
    </ProviderKeyRow>
  )
  const save = async () => {
    const body = keysBody(values, PAGE_KEYS)
    if (!Object.keys(body).length) {
      toast.error(t('connectors.enterOneKey'))
      return
    }
    setSaving(true)
    try {
      await saver.savePage(body, inFile('openai'))
      setValues({})
    } catch {
      toast.error(t('connectors.keysSaveFailed'))
    } finally {
      setSaving(false)
    }
  }
  const endpoint = status?.openai_endpoint
  return (
    <SettingsPage testId="provider-keys-page">
      <SettingsPageHeader title={t('connectors.keysTitle')} description={t('connectors.keysDescription')} />
      {status?.needs_restart && (
        <div className="flex items-start gap-3 rounded-lg border border-warning/40 bg-warning/5 p-3 text-sm" data-testid="restart-note">
          <ArrowsClockwise className="mt-0.5 size-4 shrink-0" />
          <div>
            <p className="font-medium">{t('connectors.restartRequired')}</p>
            <p className="text-muted-foreground">{t('connectors.restartRequiredText')}</p>
          </div>
        </div>
      )}
      <Section
        title={
          <span className="flex items-center gap-2">
            <Key className="size-4" />
            {t('connectors.llmProviders')}
          </span>
        }
      >
        <Card>
          {row(
            'openai',
            'OpenAI',
            'OPENAI_API_KEY',
            'sk-...',
            'https://platform.openai.com/api-keys',
            <div className="grid gap-2 sm:grid-cols-2">
              <KeyInput
                name="openai_base_url"
                value={values.openai_base_url ?? ''}
                onChange={set('openai_base_url')}
                placeholder={endpoint?.base_url ?? 'https://api.openai.com/v1'}
                inFile={false}
                caption={t('connectors.openaiBaseUrl')}
                secret={false}
              />
              <KeyInput
                name="openai_model"
                value={values.openai_model ?? ''}
                onChange={set('openai_model')}
                placeholder={endpoint?.model ?? 'gpt-4o-mini'}
                inFile={false}
                caption={t('connectors.openaiModel')}
                secret={false}
              />
            </div>,
          )}
          {row('anthropic', t('connectors.claudeDirect'), 'ANTHROPIC_API_KEY', 'sk-ant-...', 'https://console.anthropic.com/settings/keys')}
          <KeyBlock
            title="Claude (AWS Bedrock)"
            configured={inFile('aws_access_key') && inFile('aws_secret_key')}
            linkText={t('connectors.getCredentials')}
            helpUrl="https://console.aws.amazon.com/iam/home#/security_credentials"
            fields={[
              { name: 'aws_access_key', placeholder: 'AKIA...', caption: 'AWS_ACCESS_KEY_ID', secret: true },
              { name: 'aws_secret_key', placeholder: t('connectors.secretPlaceholder'), caption: 'AWS_SECRET_ACCESS_KEY', secret: true },
            ]}
            values={values}
            inFile={inFile}
            onChange={(name, v) => set(name)(v)}
          />
          {row('google', 'Google', 'GOOGLE_API_KEY', 'AIza...', 'https://aistudio.google.com/app/apikey')}
        </Card>
      </Section>
      <Section title={t('connectors.voiceSpeech')}>
        <Card>
          {row('elevenlabs', t('connectors.elevenLabsVoice'), 'ELEVENLABS_API_KEY', 'sk_...', 'https://elevenlabs.io/app/settings/api-keys')}
          <KeyBlock
            title="Azure Speech"
            configured={inFile('azure_speech_key')}
            linkText={t('connectors.getKey')}
            helpUrl="https://portal.azure.com/#create/Microsoft.CognitiveServicesSpeechServices"
            fields={[
              { name: 'azure_speech_key', placeholder: t('connectors.speechKeyPlaceholder'), caption: 'AZURE_SPEECH_KEY', secret: true },
              { name: 'azure_speech_region', placeholder: 'westeurope', caption: t('connectors.azureRegionCaption'), secret: false },
            ]}
            values={values}
            inFile={inFile}
            onChange={(name, v) => set(name)(v)}
            note={t('connectors.azureNote')}
          />
        </Card>
      </Section>
      <div className="flex gap-2">
        <Button onClick={() => void save()} disabled={saving || saver.isPending}>
          <FloppyDisk />
          {t('connectors.saveKeys')}
        </Button>
        <Button variant="outline" onClick={() => void refetch()} disabled={isFetching}>
          <ArrowsClockwise />
          {t('connectors.refreshStatus')}
        </Button>
      </div>
    </SettingsPage>
  )
}

const DEPLOYMENT_KEYS = ['github', 'vercel', 'neon_api_key'] as const
const TWILIO_KEYS = ['twilio_account_sid', 'twilio_auth_token', 'twilio_phone_number', 'user_phone_number'] as const

export function deploymentReadyCount(status: ApiKeysStatus | undefined): number {
  return DEPLOYMENT_KEYS.filter((k) => flag(status?.loaded, k)).length
}

export function DeploymentTokensTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const { data: status, refetch } = useApiKeys()
  const saver = useKeySaver()
  const [values, setValues] = useState<Record<string, string>>({})
  const ready = deploymentReadyCount(status)
  const set = (name: string) => (value: string) => setValues((v) => ({ ...v, [name]: value }))
  const save = async () => {
    const body = keysBody(values, DEPLOYMENT_KEYS)
    if (!Object.keys(body).length) {
      toast.error(t('connectors.enterOneToken'))
      return
    }
    try {
      const outcome = await saver.run(body)
      toast.success(outcome === 'active' ? t('connectors.tokensSavedActive') : t('connectors.tokensSavedRestart'))
      setValues({})
      void refetch()
    } catch {
      toast.error(t('connectors.tokensSaveFailed'))
    }
  }
  const tokenRow = (name: string, provider: string, envVar: string, placeholder: string, helpUrl: string) => (
    <ProviderKeyRow
      name={name}
      provider={provider}
      envVar={envVar}
      placeholder={placeholder}
      inFile={flag(status?.in_file, name)}
      loaded={flag(status?.loaded, name)}
      value={values[name] ?? ''}
      onChange={set(name)}
      helpUrl={helpUrl}
    />
  )
  return (
    <ConnectorTile
      testId="deployment-tile"
      icon={<CloudArrowUp />}
      iconBackground="rgba(120,120,120,0.1)"
      title={t('connectors.deploymentTitle')}
      subtitle={ready > 0 ? t('connectors.deploymentReady', { count: ready }) : undefined}
      badge={<ConnectedBadge connected={ready > 0} />}
      dialogTitle={t('connectors.deploymentTitle')}
      dialogDescription={t('connectors.deploymentDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <div className="flex flex-col gap-3">
        <Card>
          {tokenRow('github', 'GitHub', 'GITHUB_TOKEN', 'ghp_...', 'https://github.com/settings/tokens')}
          {tokenRow('vercel', 'Vercel', 'VERCEL_TOKEN', 'token...', 'https://vercel.com/account/tokens')}
          {tokenRow('neon_api_key', 'Neon', 'NEON_API_KEY', 'napi_...', 'https://console.neon.tech/app/settings/api-keys')}
        </Card>
        <Button onClick={() => void save()} disabled={saver.isPending}>
          <FloppyDisk />
          {t('connectors.saveTokens')}
        </Button>
      </div>
    </ConnectorTile>
  )
}

export function TwilioTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const { data: status, refetch } = useApiKeys()
  const saver = useKeySaver()
  const [values, setValues] = useState<Record<string, string>>({})
  const connected = flag(status?.loaded, 'twilio_account_sid')
  const set = (name: string) => (value: string) => setValues((v) => ({ ...v, [name]: value }))
  const save = async () => {
    const body = keysBody(values, TWILIO_KEYS)
    if (!Object.keys(body).length) {
      toast.error(t('connectors.enterOneValue'))
      return
    }
    try {
      const outcome = await saver.run(body)
      toast.success(outcome === 'active' ? t('connectors.twilioSavedActive') : t('connectors.twilioSavedRestart'))
      setValues({})
      void refetch()
    } catch {
      toast.error(t('connectors.twilioSaveFailed'))
    }
  }
  const field = (name: string, placeholder: string, secret: boolean) => (
    <Input
      key={name}
      data-testid={`key-${name}`}
      type={secret ? 'password' : 'text'}
      value={values[name] ?? ''}
      autoComplete="off"
      placeholder={secret && flag(status?.in_file, name) ? t('connectors.savedMark') : placeholder}
      onChange={(e) => set(name)(e.target.value)}
    />
  )
  return (
    <ConnectorTile
      testId="twilio-tile"
      icon={<Phone color="#F22F46" />}
      iconBackground="#F22F4615"
      title={t('connectors.twilioTitle')}
      subtitle={connected ? t('connectors.configured') : undefined}
      badge={<ConnectedBadge connected={connected} />}
      dialogTitle={t('connectors.twilioTitle')}
      dialogDescription={t('connectors.twilioDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <div className="flex flex-col gap-2">
        {field('twilio_account_sid', t('connectors.accountSid'), true)}
        {field('twilio_auth_token', t('connectors.authToken'), true)}
        {field('twilio_phone_number', t('connectors.twilioPhone'), false)}
        {field('user_phone_number', t('connectors.userPhone'), false)}
        <Button onClick={() => void save()} disabled={saver.isPending}>
          <FloppyDisk />
          {t('connectors.saveTwilio')}
        </Button>
      </div>
    </ConnectorTile>
  )
}
