// The composer's model, reasoning and integrations controls.
import { Brain, CaretDown, ChatCircle, Check, DiscordLogo, Phone, Plug, Star, TelegramLogo, WhatsappLogo, type Icon } from '@phosphor-icons/react'
import { memo, useCallback, useState } from 'react'
import { useNavigate } from '@/lib/navigation'
import { Button } from '@/components/ui/button'
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from '@/components/ui/command'
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { Switch } from '@/components/ui/switch'
import { WithTooltip } from '@/components/ui/tooltip'
import { integrationIcon, useApiKeys, useBlueBubblesStatus, useCloudIntegrations, useDiscordStatus, useMcpServers, useTelegramStatus, useWhatsAppStatus } from '@/features/connectors'
import { useI18n } from '@/i18n/i18n'
import { useSettings, useUpdateSettings } from '@/lib/settings'
import { paths } from '@/lib/routes'
import { cn } from '@/lib/utils'
import { modelDescription, modelShortLabel, readFavorites, sortModels, toggleFavorite, type ModelEntry } from './composerLogic'
import { useChatIntegrations } from './chatContexts'
import { providerConfigured, servedModel } from './models'

const KNOWN_PROVIDERS = new Set(['anthropic', 'openai', 'google', 'moonshot', 'deepseek', 'mistral', 'meta', 'qwen', 'zhipu'])
const PROVIDER_COLOURS: Record<string, string> = {
  anthropic: '#d97757', openai: '#10a37f', google: '#4285f4', moonshot: '#16191e', deepseek: '#4d6bfe', mistral: '#fa520f', meta: '#0668e1', qwen: '#615ced', zhipu: '#3859ff',
}

export function ProviderLogo({ provider }: { provider: string }) {
  const p = provider.toLowerCase()
  const known = KNOWN_PROVIDERS.has(p)
  return (
    <span
      aria-hidden
      data-provider={p}
      className={cn('flex size-[18px] shrink-0 items-center justify-center rounded text-[10px] font-bold', known ? 'text-white' : 'bg-muted text-muted-foreground')}
      style={known ? { background: PROVIDER_COLOURS[p] } : undefined}
    >
      {(provider[0] ?? '?').toUpperCase()}
    </span>
  )
}

export interface ModelPickerProps {
  models: ModelEntry[]
  configuredProviders: Record<string, boolean>
  selectedModel: string
  onSelect: (id: string) => void
}

export const ModelPicker = memo(function ModelPicker({ models, configuredProviders, selectedModel, onSelect }: ModelPickerProps) {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const [favorites, setFavorites] = useState<string[]>(readFavorites)
  const navigate = useNavigate()
  if (models.length === 0) return null
  const sorted = sortModels(models)
  const fav = sorted.filter((m) => favorites.includes(m.id))
  const rest = sorted.filter((m) => !favorites.includes(m.id))
  // a model no configured endpoint serves is shown as the one the request goes to
  const shownId = servedModel(selectedModel, models, configuredProviders)
  const selected = models.find((m) => m.id === shownId)
  const configured = (m: ModelEntry) => providerConfigured(configuredProviders, m.provider)
  // before any model is set up no model's name stands in the button: it says so and leads to the keys
  const setUp = models.some(configured)
  const row = (m: ModelEntry) => {
    const enabled = configured(m)
    const starred = favorites.includes(m.id)
    return (
      <div key={m.id} className="relative [&:not(:has([cmdk-item]))]:hidden">
        <CommandItem
          value={`${m.name} ${m.provider} ${m.id}`}
          disabled={!enabled}
          data-testid="model-option"
          data-model-id={m.id}
          className={cn('flex items-center gap-2 pr-9', !enabled && 'opacity-50')}
          onSelect={() => {
            onSelect(m.id)
            setOpen(false)
          }}
        >
          <ProviderLogo provider={m.provider} />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate">{modelShortLabel(m.name)}</span>
            <span className="truncate text-xs text-muted-foreground">{enabled ? modelDescription(m, t) : t('chat.modelUnavailable')}</span>
          </span>
          {m.id === shownId && <Check aria-hidden />}
        </CommandItem>
        {/* beside the row, not in it: a model without a key can still be starred */}
        <button
          type="button"
          aria-label={starred ? t('composer.unfavorite') : t('composer.favorite')}
          data-testid="model-favorite"
          data-model-id={m.id}
          className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 hover:bg-muted"
          onClick={() => setFavorites((list) => toggleFavorite(list, m.id))}
        >
          <Star weight={starred ? 'fill' : 'regular'} className={starred ? 'text-amber-400' : undefined} />
        </button>
      </div>
    )
  }
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="ghost" size="sm" data-testid="model-picker" className="max-w-[160px]">
          <span className="truncate">{!setUp ? t('composer.noModelSetUp') : selected ? modelShortLabel(selected.name) : shownId}</span>
          <CaretDown />
        </Button>
      </PopoverTrigger>
      <PopoverContent
        align="end"
        className="w-80 p-0"
        // a field focused while the menu was still closing keeps the focus (it is not handed back to the button)
        onCloseAutoFocus={(e) => {
          const active = document.activeElement
          if (active && active !== document.body && !(e.currentTarget as Element).contains(active)) e.preventDefault()
        }}
      >
        <Command loop>
          <CommandInput placeholder={t('chat.searchModel')} />
          <CommandList className="max-h-72">
            <CommandEmpty>{t('composer.noModels')}</CommandEmpty>
            {!setUp && (
              <CommandGroup>
                <CommandItem
                  value={t('composer.setUpModel')}
                  data-testid="model-set-up"
                  onSelect={() => {
                    setOpen(false)
                    navigate(paths.settingsKeys)
                  }}
                >
                  {t('composer.setUpModel')}
                </CommandItem>
              </CommandGroup>
            )}
            {fav.length > 0 && (
              <CommandGroup heading={t('chat.favorites')} data-testid="model-group-favorites">
                {fav.map(row)}
              </CommandGroup>
            )}
            {rest.length > 0 && <CommandGroup heading={fav.length > 0 ? t('chat.allModels') : undefined}>{rest.map(row)}</CommandGroup>}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  )
})

const EFFORTS = ['', 'low', 'medium', 'high'] as const

export const ReasoningPicker = memo(function ReasoningPicker() {
  const { t } = useI18n()
  const settings = useSettings()
  const update = useUpdateSettings()
  const current = settings.data?.reasoning_effort ?? ''
  const label = (e: string) => (e === '' ? t('reasoning.auto') : t(`reasoning.${e as 'low' | 'medium' | 'high'}`))
  return (
    <DropdownMenu>
      <WithTooltip label={t('reasoning.tooltip')}>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="sm" aria-label={t('reasoning.tooltip')} data-testid="reasoning-picker" className={cn('rounded-full', current && 'text-primary')}>
            <Brain weight={current ? 'fill' : 'regular'} />
            {current && <span>{label(current)}</span>}
          </Button>
        </DropdownMenuTrigger>
      </WithTooltip>
      <DropdownMenuContent align="end" className="w-40">
        {EFFORTS.map((e) => (
          <DropdownMenuItem key={e || 'auto'} data-testid="reasoning-option" data-effort={e} onSelect={() => update.mutate({ reasoning_effort: e })}>
            <span className="flex-1">{label(e)}</span>
            {e === current && <Check aria-hidden />}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
})

// ---- integrations ----

export interface IntegrationEntry {
  service: string
  label: string
  description?: string
  iconColor?: string
  imageUrl?: string
}

function useIntegrationEntries(enabled: boolean): IntegrationEntry[] {
  const { t } = useI18n()
  const telegram = useTelegramStatus()
  const discord = useDiscordStatus()
  const whatsapp = useWhatsAppStatus()
  const bluebubbles = useBlueBubblesStatus()
  const keys = useApiKeys()
  // the tool servers' states change while connecting: asked again only while the dialog shows them
  const mcp = useMcpServers(enabled)
  const cloud = useCloudIntegrations(enabled)
  const out: IntegrationEntry[] = []
  const tg = telegram.data
  if (tg?.connected && tg.bot?.username) out.push({ service: 'telegram', label: 'Telegram', description: `@${tg.bot.username}`, iconColor: '#26A5E4' })
  const dc = discord.data
  if (dc?.connected && dc.bot?.username) out.push({ service: 'discord', label: 'Discord', description: dc.bot.username, iconColor: '#5865F2' })
  const wa = whatsapp.data
  if (wa?.connected) out.push({ service: 'whatsapp', label: 'WhatsApp', description: wa.phone ?? wa.linked_phone, iconColor: '#25D366' })
  const bb = bluebubbles.data
  if (bb?.connected) out.push({ service: 'bluebubbles', label: 'BlueBubbles', description: bb.linked_address, iconColor: '#0A84FF' })
  if (keys.data?.in_file?.twilio_account_sid || keys.data?.loaded?.twilio_account_sid) out.push({ service: 'twilio', label: 'Twilio', iconColor: '#F22F46' })
  for (const s of mcp.data?.servers ?? [])
    if (s.status === 'connected' && s.enabled) out.push({ service: `mcp:${s.name}`, label: s.name, description: t('composer.mcpTools', { count: s.tool_count ?? 0 }) })
  for (const i of cloud.data?.integrations ?? [])
    if (i.connected) out.push({ service: `orvik:${i.service}`, label: i.label, description: i.display_name, iconColor: i.icon_color, imageUrl: i.image_url })
  return out
}

const BUILT_IN_ICONS: Partial<Record<string, Icon>> = { telegram: TelegramLogo, discord: DiscordLogo, whatsapp: WhatsappLogo, bluebubbles: ChatCircle, twilio: Phone }

/** The messaging services' logos in their colour; a cloud integration's picture from the logo table, else its own;
 * a plug for the rest. */
export function IntegrationEntryIcon({ entry }: { entry: IntegrationEntry }) {
  const tint = entry.iconColor ? `${entry.iconColor}15` : undefined
  const BuiltIn = BUILT_IN_ICONS[entry.service]
  const table = entry.service.startsWith('orvik:') ? integrationIcon(entry.service.slice('orvik:'.length)) : null
  const src = table?.src || entry.imageUrl
  if (!BuiltIn && src) return <img src={src} alt="" data-testid="integration-logo" className="size-6 rounded object-contain p-0.5" style={{ background: table?.bg ?? tint }} />
  const Glyph = BuiltIn ?? Plug
  return (
    <span data-testid="integration-logo" data-icon={BuiltIn ? entry.service : 'plug'} className="flex size-6 items-center justify-center rounded" style={{ color: entry.iconColor, background: tint }}>
      <Glyph weight={BuiltIn ? 'fill' : 'regular'} />
    </span>
  )
}

// Its own part: a new conversation renders the dialog's switches, not this button and its tooltip.
const IntegrationsTrigger = memo(function IntegrationsTrigger({ onOpen }: { onOpen: () => void }) {
  const { t } = useI18n()
  return (
    <WithTooltip label={t('chat.integrations')}>
      <Button variant="ghost" size="icon-sm" className="rounded-full" aria-label={t('chat.integrations')} data-testid="integrations-button" onClick={onOpen}>
        <Plug />
      </Button>
    </WithTooltip>
  )
})

export const IntegrationsDialog = memo(function IntegrationsDialog({ conversationId }: { conversationId: string | null }) {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const navigate = useNavigate()
  const switches = useChatIntegrations()
  const entries = useIntegrationEntries(open)
  const openDialog = useCallback(() => setOpen(true), [])
  return (
    <>
      <IntegrationsTrigger onOpen={openDialog} />
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent data-testid="integrations-dialog">
          <DialogHeader>
            <DialogTitle>{t('chat.integrations')}</DialogTitle>
            <DialogDescription>{t('chat.integrationsDescription')}</DialogDescription>
          </DialogHeader>
          {entries.length === 0 ? (
            <div className="flex flex-col items-center gap-3 py-6 text-sm text-muted-foreground">
              {t('chat.integrationsEmpty')}
              <Button
                variant="outline"
                size="sm"
                onClick={() => {
                  setOpen(false)
                  void navigate('/settings/integrations')
                }}
              >
                {t('chat.integrationsSettings')}
              </Button>
            </div>
          ) : (
            <div className="flex flex-col gap-2">
              {entries.map((e) => (
                <label key={e.service} className="flex items-center gap-3 rounded-md px-2 py-1.5 hover:bg-muted" data-testid="integration-row">
                  <IntegrationEntryIcon entry={e} />
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-sm">{e.label}</span>
                    {e.description && <span className="truncate text-xs text-muted-foreground">{e.description}</span>}
                  </span>
                  <Switch checked={switches.isEnabled(conversationId, e.service)} onCheckedChange={(on) => switches.toggle(conversationId, e.service, on)} />
                </label>
              ))}
            </div>
          )}
        </DialogContent>
      </Dialog>
    </>
  )
})
