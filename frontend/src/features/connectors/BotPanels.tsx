// The messaging connectors' tiles and panels: Telegram and Discord bots, WhatsApp (not in this build), iMessage.
import { ChatCircle, DiscordLogo, TelegramLogo, WhatsappLogo } from '@phosphor-icons/react'
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { useI18n } from '@/i18n/i18n'
import type { ConnectorStatus } from './api'
import {
  useBlueBubblesStatus,
  useConfigureBlueBubbles,
  useDisconnectBlueBubbles,
  useDisconnectDiscord,
  useDisconnectTelegram,
  useDiscordStatus,
  useLinkBlueBubbles,
  useSetDiscordBotToken,
  useSetTelegramBotToken,
  useTelegramStatus,
} from './hooks'
import { botConnected, botNeedsLinkPoll, connectorStep } from './logic'
import { ConnectedBadge, ConnectorTile, ExternalLink, StatusDot } from './parts'

export const LINK_POLL_MS = 3_000
export const RECHECK_MS = 60_000
const COPIED_MS = 2_000

/** While the bot is connected and not linked, refetches every 3 s; says so once when the link arrives. */
export function useLinkPoll(
  name: 'telegram' | 'discord',
  status: ConnectorStatus | undefined,
  refetch: () => Promise<unknown>,
  linkedText: string,
) {
  const polling = botNeedsLinkPoll(name, status)
  const sawUnlinked = useRef(false)
  const refetchRef = useRef(refetch)
  refetchRef.current = refetch
  useEffect(() => {
    if (!polling) return
    sawUnlinked.current = true
    const timer = setInterval(() => void refetchRef.current(), LINK_POLL_MS)
    return () => clearInterval(timer)
  }, [polling])
  const linked = connectorStep(name, status) === 'linked'
  useEffect(() => {
    if (linked && sawUnlinked.current) {
      sawUnlinked.current = false
      toast.success(linkedText)
    }
  }, [linked, linkedText])
  return polling
}

function CopyCode({ code, testId }: { code: string; testId: string }) {
  const { t } = useI18n()
  const [copiedAt, setCopiedAt] = useState(0)
  useEffect(() => {
    if (!copiedAt) return
    const timer = setTimeout(() => setCopiedAt(0), COPIED_MS)
    return () => clearTimeout(timer)
  }, [copiedAt])
  // "Copied!" once the clipboard has the code; a refused copy leaves the code to be selected by hand
  const copy = () => {
    navigator.clipboard?.writeText(code).then(
      () => setCopiedAt(Date.now()),
      () => setCopiedAt(0),
    )
  }
  return (
    <div className="flex items-center gap-3">
      <code data-testid={testId} className="select-all font-mono text-2xl tracking-widest">
        {code}
      </code>
      <Button size="sm" variant="outline" onClick={copy}>
        {copiedAt ? t('connectors.copied') : t('connectors.copy')}
      </Button>
    </div>
  )
}

const onEnter = (action: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter') {
    e.preventDefault()
    action()
  }
}

interface BotSpec {
  name: 'telegram' | 'discord'
  useStatus: typeof useTelegramStatus
  useSetToken: typeof useSetTelegramBotToken
  useDisconnect: typeof useDisconnectTelegram
  placeholder: string
  instructions: ReactNode
  linkedText: string
  disconnectedText: string
}

/** The token field; its text lives in the panel, so a token that fails its check stays typed when the panel
 * turns to the failing view. */
function TokenEntry({ spec, showFailure, token, setToken }: { spec: BotSpec; showFailure: boolean; token: string; setToken: (token: string) => void }) {
  const { t } = useI18n()
  const setTokenMutation = spec.useSetToken()
  const connect = async () => {
    const value = token.trim()
    if (!value || setTokenMutation.isPending) return
    try {
      const answer = await setTokenMutation.mutateAsync(value)
      if (answer?.error) {
        toast.error(answer.error)
        return
      }
      toast.success(t('connectors.connectedAs', { name: answer?.bot?.username ?? '' }))
      setToken('')
    } catch {
      // shown in the red line below
    }
  }
  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-2">
        <Input
          data-testid={`${spec.name}-token`}
          className="font-mono"
          value={token}
          placeholder={spec.placeholder}
          onChange={(e) => setToken(e.target.value)}
          onKeyDown={onEnter(() => void connect())}
          autoComplete="off"
          spellCheck={false}
        />
        <Button onClick={() => void connect()} disabled={setTokenMutation.isPending || !token.trim()}>
          {setTokenMutation.isPending ? t('connectors.connecting') : t('connectors.connect')}
        </Button>
      </div>
      {showFailure && setTokenMutation.isError && (
        <p className="text-sm text-destructive">{setTokenMutation.error?.message || t('connectors.failedToConnect')}</p>
      )}
    </div>
  )
}

/** How to link the user's chat: by the one-time code the backend offers, or, when it offers none, by writing
 * to the bot (a backend without codes links the chat that writes first). */
function BotLinkHint({ name, username, code }: { name: BotSpec['name']; username: string; code: string | undefined }) {
  const { t } = useI18n()
  const botLink = <ExternalLink href={`https://t.me/${encodeURIComponent(username)}`}>@{username}</ExternalLink>
  if (!code) {
    return (
      <p data-testid={`${name}-link-hint`}>
        {name === 'telegram' ? (
          <>
            {t('connectors.sendAnyMessageTo')} {botLink} {t('connectors.toLinkYourChat')}
          </>
        ) : (
          t('connectors.discordSendToLink')
        )}
      </p>
    )
  }
  return (
    <div className="flex flex-col gap-2">
      <p data-testid={`${name}-link-hint`}>
        {name === 'telegram' ? (
          <>
            {t('connectors.linkCodeSendTo')} {botLink} {t('connectors.linkCodeToLink')}
          </>
        ) : (
          t('connectors.linkCodeHintDiscord')
        )}
      </p>
      <CopyCode code={code} testId={`${name}-link-code`} />
    </div>
  )
}

function BotPanel({ spec }: { spec: BotSpec }) {
  const { t } = useI18n()
  const { data: status, refetch } = spec.useStatus()
  const disconnect = spec.useDisconnect()
  const [token, setToken] = useState('')
  useLinkPoll(spec.name, status, refetch, spec.linkedText)
  const step = connectorStep(spec.name, status)
  const username = status?.bot?.username ?? ''
  const doDisconnect = async () => {
    try {
      await disconnect.mutateAsync(undefined)
      toast.success(spec.disconnectedText)
    } catch {
      // the button returns to its label; the status stays
    }
  }
  const changeBot = (
    <Button variant="ghost" size="sm" className="text-destructive" onClick={() => void doDisconnect()} disabled={disconnect.isPending}>
      {disconnect.isPending ? t('connectors.disconnecting') : t('connectors.changeBot')}
    </Button>
  )

  if (step === 'not-configured') {
    return (
      <div className="flex flex-col gap-3 text-sm" data-testid={`${spec.name}-panel`} data-step={step}>
        {spec.instructions}
        <TokenEntry spec={spec} showFailure token={token} setToken={setToken} />
      </div>
    )
  }
  if (step === 'failing') {
    return (
      <div className="flex flex-col gap-3 text-sm" data-testid={`${spec.name}-panel`} data-step={step}>
        <div className="flex items-center justify-between rounded-lg border border-destructive/40 bg-destructive/5 px-3 py-2">
          <span className="flex items-center gap-2 text-destructive">
            <StatusDot className="bg-destructive" />
            {t('connectors.connectionFailed')}
          </span>
          {spec.name === 'telegram' && (
            <Button variant="ghost" size="sm" onClick={() => void doDisconnect()} disabled={disconnect.isPending}>
              {disconnect.isPending ? t('connectors.disconnecting') : t('connectors.disconnect')}
            </Button>
          )}
        </div>
        {status?.error && <p className="text-muted-foreground">{status.error}</p>}
        {spec.name === 'telegram' ? <TokenEntry spec={spec} showFailure={false} token={token} setToken={setToken} /> : <div>{changeBot}</div>}
      </div>
    )
  }
  const linkId = spec.name === 'telegram' ? status?.chat_id : status?.channel_id
  return (
    <div className="flex flex-col gap-3 text-sm" data-testid={`${spec.name}-panel`} data-step={step}>
      <div className="flex items-center justify-between rounded-lg border px-3 py-2">
        <span className="flex items-center gap-2">
          <StatusDot className="bg-primary" />
          {t('connectors.connectedAs', { name: username })}
        </span>
        {spec.name === 'telegram' && (
          <span className="text-xs text-muted-foreground">
            {status?.mode === 'webhook' ? t('connectors.webhook') : t('connectors.polling')}
          </span>
        )}
      </div>
      {step === 'linked' ? (
        <p>
          {spec.name === 'telegram' ? t('connectors.chatId') : t('connectors.channel')} <code data-testid={`${spec.name}-link-id`}>{String(linkId)}</code>
        </p>
      ) : (
        <BotLinkHint name={spec.name} username={username} code={status?.link_code} />
      )}
      <div>{changeBot}</div>
    </div>
  )
}

function useTelegramSpec(): BotSpec {
  const { t } = useI18n()
  return {
    name: 'telegram',
    useStatus: useTelegramStatus,
    useSetToken: useSetTelegramBotToken,
    useDisconnect: useDisconnectTelegram,
    placeholder: '123456789:ABCdefGhIJKlmNoPQRsTUVwxyz',
    linkedText: t('connectors.telegramLinked'),
    disconnectedText: t('connectors.telegramDisconnected'),
    instructions: (
      <>
        <p>{t('connectors.telegramIntro')}</p>
        <ol className="list-decimal stack-1 pl-5">
          <li>
            {t('connectors.telegramStep1Open')} <ExternalLink href="https://t.me/BotFather">@BotFather</ExternalLink>{' '}
            {t('connectors.telegramStep1On')}
          </li>
          <li>
            {t('connectors.telegramStep2Send')} <code>/newbot</code> {t('connectors.telegramStep2Follow')}
          </li>
          <li>{t('connectors.telegramStep3')}</li>
        </ol>
      </>
    ),
  }
}

function useDiscordSpec(): BotSpec {
  const { t } = useI18n()
  return {
    name: 'discord',
    useStatus: useDiscordStatus,
    useSetToken: useSetDiscordBotToken,
    useDisconnect: useDisconnectDiscord,
    placeholder: 'MTA...',
    linkedText: t('connectors.discordLinked'),
    disconnectedText: t('connectors.discordDisconnected'),
    instructions: (
      <>
        <p>{t('connectors.discordIntro')}</p>
        <ol className="list-decimal stack-1 pl-5">
          <li>
            {t('connectors.discordStep1')}{' '}
            <ExternalLink href="https://discord.com/developers/applications">{t('connectors.discordPortal')}</ExternalLink>
          </li>
          <li>{t('connectors.discordStep2')}</li>
          <li>
            {t('connectors.discordStep3Enable')}
            <strong>MESSAGE CONTENT INTENT</strong>
            {t('connectors.discordStep3Under')}
          </li>
          <li>{t('connectors.discordStep4')}</li>
        </ol>
      </>
    ),
  }
}

export function TelegramPanel() {
  return <BotPanel spec={useTelegramSpec()} />
}

export function DiscordPanel() {
  return <BotPanel spec={useDiscordSpec()} />
}

export function TelegramTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const { data } = useTelegramStatus()
  const connected = botConnected(data)
  return (
    <ConnectorTile
      testId="telegram-tile"
      icon={<TelegramLogo weight="fill" color="#26A5E4" />}
      iconBackground="#26A5E415"
      title={t('connectors.telegramTitle')}
      subtitle={connected ? t('connectors.connectedAs', { name: data?.bot?.username ?? '' }) : undefined}
      badge={<ConnectedBadge connected={connected} />}
      dialogTitle={t('connectors.telegramTitle')}
      dialogDescription={t('connectors.telegramDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <TelegramPanel />
    </ConnectorTile>
  )
}

export function DiscordTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const { data } = useDiscordStatus()
  const connected = botConnected(data)
  return (
    <ConnectorTile
      testId="discord-tile"
      icon={<DiscordLogo weight="fill" color="#5865F2" />}
      iconBackground="#5865F215"
      title={t('connectors.discordTitle')}
      subtitle={connected ? t('connectors.connectedAs', { name: data?.bot?.username ?? '' }) : undefined}
      badge={<ConnectedBadge connected={connected} />}
      dialogTitle={t('connectors.discordTitle')}
      dialogDescription={t('connectors.discordDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <DiscordPanel />
    </ConnectorTile>
  )
}

/** No WhatsApp bridge is built into this version: the panel says so instead of offering a pairing that cannot work. */
export function WhatsAppPanel() {
  const { t } = useI18n()
  return (
    <p className="text-sm text-muted-foreground" data-testid="whatsapp-panel" data-step="unavailable">
      {t('connectors.whatsAppUnavailableText')}
    </p>
  )
}

export function WhatsAppTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  return (
    <ConnectorTile
      testId="whatsapp-tile"
      icon={<WhatsappLogo weight="fill" color="#25D366" />}
      iconBackground="#25D36615"
      title={t('connectors.whatsAppTitle')}
      subtitle={t('connectors.whatsAppUnavailable')}
      badge={<Badge variant="secondary">{t('connectors.notAvailable')}</Badge>}
      dialogTitle={t('connectors.whatsAppTitle')}
      dialogDescription={t('connectors.whatsAppDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <WhatsAppPanel />
    </ConnectorTile>
  )
}

/** While the panel is open the server's state is asked again at once and then every minute. */
function useRecheck(refetch: () => Promise<unknown>) {
  const refetchRef = useRef(refetch)
  refetchRef.current = refetch
  useEffect(() => {
    void refetchRef.current()
    const timer = setInterval(() => void refetchRef.current(), RECHECK_MS)
    return () => clearInterval(timer)
  }, [])
}

export function BlueBubblesPanel() {
  const { t } = useI18n()
  const { data: status, refetch } = useBlueBubblesStatus()
  useRecheck(refetch)
  const configure = useConfigureBlueBubbles()
  const link = useLinkBlueBubbles()
  const disconnect = useDisconnectBlueBubbles()
  const [url, setUrl] = useState('')
  const [password, setPassword] = useState('')
  const [address, setAddress] = useState('')

  if (!status?.configured) {
    const ready = !!url.trim() && !!password.trim()
    const doConfigure = async () => {
      if (!ready || configure.isPending) return
      try {
        const answer = await configure.mutateAsync({ url: url.trim(), password: password.trim() })
        if (answer?.ok) {
          toast.success(t('connectors.blueBubblesConnected'))
          setUrl('')
          setPassword('')
        } else {
          toast.error(answer?.error || t('connectors.connectionFailed'))
        }
      } catch {
        // no message: the fields keep their text
      }
    }
    return (
      <div className="flex flex-col gap-3 text-sm" data-testid="bluebubbles-panel" data-step="not-configured">
        <label className="flex flex-col gap-1">
          {t('connectors.serverUrl')}
          <Input data-testid="bluebubbles-url" value={url} placeholder="http://192.168.1.10:1234" onChange={(e) => setUrl(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1">
          {t('connectors.password')}
          <Input
            data-testid="bluebubbles-password"
            type="password"
            value={password}
            placeholder={t('connectors.passwordPlaceholder')}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={onEnter(() => void doConfigure())}
          />
        </label>
        <Button className="w-full" onClick={() => void doConfigure()} disabled={!ready || configure.isPending}>
          {configure.isPending ? t('connectors.connecting') : t('connectors.connect')}
        </Button>
      </div>
    )
  }
  const after = (mutate: () => Promise<unknown>) => async () => {
    try {
      await mutate()
      void refetch()
    } catch {
      // nothing changes
    }
  }
  const doLink = async () => {
    const value = address.trim()
    if (!value || link.isPending) return
    try {
      await link.mutateAsync(value)
      toast.success(t('connectors.addressLinked'))
      setAddress('')
    } catch {
      // no message
    }
  }
  const connected = !!status.connected
  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="bluebubbles-panel" data-step={connectorStep('bluebubbles', status)}>
      <div className="flex items-center justify-between rounded-lg border px-3 py-2">
        <span className="flex items-center gap-2">
          <StatusDot className={connected ? 'bg-primary' : 'bg-destructive'} />
          {connected
            ? `${t('connectors.connected')}${status.server_version ? ` (v${status.server_version})` : ''}`
            : t('connectors.serverUnreachable')}
        </span>
        <Button
          variant="ghost"
          size="sm"
          className="text-destructive"
          onClick={() => void after(() => disconnect.mutateAsync(undefined))()}
          disabled={disconnect.isPending}
        >
          {t('connectors.disconnect')}
        </Button>
      </div>
      {status.linked_address ? (
        <div className="flex items-center justify-between">
          <p>
            {t('connectors.linkedAddress')} <code data-testid="bluebubbles-linked-address">{status.linked_address}</code>
          </p>
          <Button variant="ghost" size="sm" className="text-muted-foreground" onClick={() => void after(() => disconnect.mutateAsync({ keepServer: true }))()} disabled={disconnect.isPending}>
            {t('connectors.change')}
          </Button>
        </div>
      ) : (
        <label className="flex flex-col gap-1">
          {t('connectors.iMessageAddress')}
          <span className="flex gap-2">
            <Input
              data-testid="bluebubbles-address"
              value={address}
              placeholder={t('connectors.iMessageAddressPlaceholder')}
              onChange={(e) => setAddress(e.target.value)}
              onKeyDown={onEnter(() => void doLink())}
            />
            <Button onClick={() => void doLink()} disabled={!address.trim() || link.isPending}>
              {link.isPending ? t('connectors.linking') : t('connectors.link')}
            </Button>
          </span>
        </label>
      )}
    </div>
  )
}

export function BlueBubblesTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const { data } = useBlueBubblesStatus()
  const connected = !!data?.connected
  return (
    <ConnectorTile
      testId="bluebubbles-tile"
      icon={<ChatCircle weight="fill" className="text-success" />}
      iconBackground="color-mix(in oklch, var(--success) 10%, transparent)"
      title={t('connectors.iMessageTitle')}
      subtitle={
        connected
          ? data?.linked_address
            ? t('connectors.iMessageLinkedTo', { address: data.linked_address })
            : t('connectors.iMessageNotLinked')
          : undefined
      }
      badge={<ConnectedBadge connected={connected} />}
      dialogTitle={t('connectors.iMessageDialogTitle')}
      dialogDescription={t('connectors.iMessageDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <BlueBubblesPanel />
    </ConnectorTile>
  )
}
