// The integrations page: the cloud account's integrations (connected on the account's own page, listed here)
// and the connectors the local backend runs.
import { Cloud, Desktop, PlugsConnected } from '@phosphor-icons/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { useAuthStatus } from '@/features/auth'
import {
  SettingsCard,
  SettingsPage,
  SettingsPageHeader,
  SettingsRow,
  SettingsRowDescription,
  SettingsRowInfo,
} from '@/features/settings'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { isDesktopShell } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import type { CloudIntegration } from './api'
import { BlueBubblesTile, DiscordTile, TelegramTile, WhatsAppTile } from './BotPanels'
import { useCloudIntegrations } from './hooks'
import { integrationIcon, IntegrationLogo } from './integrationIcons'
import { isWebAddress } from './logic'
import { McpServersTile } from './McpServers'
import { DeploymentTokensTile, TwilioTile } from './ProviderKeys'

type Tab = 'cloud' | 'local'

export const integrationTabs: { id: Tab; label: TextKey; Icon: typeof Cloud }[] = [
  { id: 'cloud', label: 'connectors.tabCloud', Icon: Cloud },
  { id: 'local', label: 'connectors.tabLocal', Icon: Desktop },
]

/** Opens the management page in the system browser: web addresses only, never handing over this window. */
export function openManagePage(url: string | undefined): 'opened' | 'missing' {
  if (!isWebAddress(url)) return 'missing'
  if (isDesktopShell()) window.open(url, '_blank')
  else window.open(url, '_blank', 'noopener,noreferrer')
  return 'opened'
}

function GateRow({ text }: { text: string }) {
  return (
    <SettingsCard>
      <div data-testid="cloud-gate">
        <SettingsRow>
          <SettingsRowInfo icon={<PlugsConnected />}>
            <SettingsRowDescription>{text}</SettingsRowDescription>
          </SettingsRowInfo>
        </SettingsRow>
      </div>
    </SettingsCard>
  )
}

function IntegrationCard({ item, onConnect }: { item: CloudIntegration; onConnect: () => void }) {
  const { t } = useI18n()
  const icon = integrationIcon(item.service)
  const background = icon?.bg ?? `${item.icon_color ?? '#888888'}15`
  return (
    <SettingsCard>
      <div className="flex items-center justify-between gap-3 px-3 py-3" data-testid="integration-card" data-service={item.service}>
        <button
          type="button"
          className={cn('flex min-w-0 flex-1 items-center gap-3 text-left', item.connected ? 'cursor-default' : 'cursor-pointer')}
          onClick={item.connected ? undefined : onConnect}
        >
          <span className="flex size-8 shrink-0 items-center justify-center rounded-lg" style={{ background }} data-testid="integration-square">
            <IntegrationLogo service={item.service} imageUrl={item.image_url} label={icon?.alt ?? item.label} color={item.icon_color} />
          </span>
          <span className="flex min-w-0 flex-col">
            <span className="text-sm font-medium">{item.label}</span>
            {item.connected && item.display_name && <span className="truncate text-xs text-muted-foreground">{item.display_name}</span>}
          </span>
        </button>
        <Badge variant={item.connected ? 'success' : 'secondary'}>
          {item.connected ? t('connectors.connected') : t('connectors.notConnected')}
        </Badge>
      </div>
    </SettingsCard>
  )
}

export function CloudIntegrationGrid() {
  const { t } = useI18n()
  const { data, isLoading } = useCloudIntegrations()
  if (isLoading) return <GateRow text={t('connectors.loadingIntegrations')} />
  const connect = () => {
    if (openManagePage(data?.manage_url) === 'missing') toast.error(t('connectors.noManageUrl'))
  }
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2" data-testid="integration-grid">
      {(data?.integrations ?? []).map((item) => (
        <IntegrationCard key={item.service} item={item} onConnect={connect} />
      ))}
    </div>
  )
}

export function CloudIntegrationsTab() {
  const { t } = useI18n()
  const { data: auth } = useAuthStatus()
  if (!auth?.authenticated) return <GateRow text={t('connectors.signInToManage')} />
  return <CloudIntegrationGrid />
}

function LocalTab() {
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2" data-testid="local-tiles">
      <DeploymentTokensTile />
      <TwilioTile />
      <TelegramTile />
      <DiscordTile />
      <WhatsAppTile />
      <BlueBubblesTile />
      <div className="sm:col-span-2">
        <McpServersTile />
      </div>
    </div>
  )
}

export function IntegrationsPage() {
  const { t } = useI18n()
  const [tab, setTab] = useState<Tab>('cloud')
  return (
    <SettingsPage testId="integrations-page">
      <SettingsPageHeader title={t('connectors.integrationsTitle')} description={t('connectors.integrationsDescription')} />
      <div role="tablist" className="grid max-w-md grid-cols-2 gap-1 rounded-lg bg-muted p-1">
        {integrationTabs.map(({ id, label, Icon }) => {
          const selected = tab === id
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={selected}
              onClick={() => setTab(id)}
              className={cn(
                'flex items-center justify-center gap-2 rounded-md py-1.5 text-sm transition-colors',
                selected ? 'bg-background shadow-sm' : 'text-muted-foreground',
              )}
            >
              <Icon weight={selected ? 'fill' : 'duotone'} className="size-4" />
              {t(label)}
            </button>
          )
        })}
      </div>
      {tab === 'cloud' ? <CloudIntegrationsTab /> : <LocalTab />}
    </SettingsPage>
  )
}
