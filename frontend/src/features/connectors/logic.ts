// The connectors' rules that need no rendering: state ladders, save bodies, poll intervals, row texts.
import type { Locale, TextKey, TextParams } from '@/i18n/i18n'
import type { ApiKeysStatus, ConnectorStatus, McpParseResult, McpServer, McpServerConfig, ModelCheck } from './api'

export type ConnectorStep = 'not-configured' | 'failing' | 'unlinked' | 'linked'
export type ConnectorName = 'telegram' | 'discord' | 'whatsapp' | 'bluebubbles'

const LINK_FIELD: Record<ConnectorName, keyof ConnectorStatus> = {
  telegram: 'chat_id',
  discord: 'channel_id',
  whatsapp: 'linked_phone',
  bluebubbles: 'linked_address',
}

const present = (value: unknown) => value !== undefined && value !== null && value !== ''

/** Where a connector stands, read from its status (WhatsApp has no configured step). */
export function connectorStep(name: ConnectorName, status: ConnectorStatus | undefined): ConnectorStep {
  const s = status ?? {}
  if (present(s[LINK_FIELD[name]]) && s.connected) return 'linked'
  if (name !== 'whatsapp' && !s.configured) return 'not-configured'
  if (!s.connected) return 'failing'
  return 'unlinked'
}

/** Telegram and Discord count as connected only with a bot name. */
export function botConnected(status: ConnectorStatus | undefined): boolean {
  return !!status?.connected && !!status.bot?.username
}

/** The linking poll runs while connected and not linked. */
export function botNeedsLinkPoll(name: 'telegram' | 'discord', status: ConnectorStatus | undefined): boolean {
  return !!status?.configured && connectorStep(name, status) === 'unlinked'
}


// --- provider keys -------------------------------------------------------------------------------------------

export type KeyState = 'ready' | 'restart' | 'none'

export function keyState(inFile: boolean, loaded: boolean): KeyState {
  if (loaded) return 'ready'
  if (inFile) return 'restart'
  return 'none'
}

export type ModelState = KeyState | 'checking' | 'failing' | 'incomplete'

/** The chat model's row: "Ready" only once its address has listed its models. */
export function modelState(check: ModelCheck | undefined, checking: boolean, inFile: boolean, loaded: boolean): ModelState {
  if (checking) return 'checking'
  if (!check) return keyState(inFile, loaded)
  if (check.ok) return 'ready'
  if (check.reason === 'not_configured') return inFile ? 'incomplete' : 'none'
  return 'failing'
}

type Translate = (key: TextKey, params?: TextParams) => string

/** What is wrong with the chat model's address, in one sentence; null when nothing is. */
export function modelCheckLine(check: ModelCheck | undefined, t: Translate): string | null {
  if (!check || check.reason === 'not_configured') return null
  const address = check.base_url ?? ''
  if (check.ok) return check.model_listed === false && check.model ? t('connectors.modelNotListed', { address, model: check.model }) : null
  if (check.reason === 'refused') return t('connectors.modelRefused', { address, status: check.status ?? '' })
  if (check.reason === 'status') return t('connectors.modelStatus', { address, status: check.status ?? '' })
  if (check.reason === 'not_a_list') return t('connectors.modelNotAList', { address })
  return t('connectors.modelUnreachable', { address })
}

/** The filled fields, trimmed; fields left empty or holding only spaces are not sent. */
export function keysBody(fields: Record<string, string>, names: readonly string[]): Record<string, string> {
  const body: Record<string, string> = {}
  for (const name of names) {
    const value = (fields[name] ?? '').trim()
    if (value) body[name] = value
  }
  return body
}

const LOAD_REPORTED = new Set(['openai', 'anthropic', 'google', 'elevenlabs', 'github', 'vercel', 'neon_api_key', 'twilio_account_sid'])

export const flag = (record: Record<string, boolean> | undefined, name: string) => record?.[name] === true

/** What a save or a removal really did, read from the status after it: a key whose file and running state
 * differ waits for a restart (stored but not loaded, or removed but still loaded).
 * Only the keys changed count: an earlier change waiting for a restart says nothing about this one. */
export function savedOutcome(
  status: ApiKeysStatus | undefined,
  changed: readonly string[],
  change: 'saved' | 'removed' = 'saved',
): 'active' | 'restart' {
  const waiting = changed.some((name) => {
    const loaded = flag(status?.loaded, name)
    if (change === 'removed') return !flag(status?.in_file, name) && loaded
    // keys whose load state the backend reports: an absent flag counts as not loaded; for the others only an
    // explicit false does
    return flag(status?.in_file, name) && (LOAD_REPORTED.has(name) ? !loaded : status?.loaded?.[name] === false)
  })
  return waiting ? 'restart' : 'active'
}

// --- tool servers ----------------------------------------------------------------------------------------------

export type McpStatusLook = 'connected' | 'failed' | 'disabled' | 'unknown'

export function mcpStatus(status: string | undefined): McpStatusLook {
  return status === 'connected' || status === 'failed' || status === 'disabled' ? status : 'unknown'
}

export function transportLabel(type: string | undefined): string {
  return type === 'streamable_http' ? 'http' : (type ?? '')
}

export function targetText(config: McpServerConfig | undefined): string {
  if (!config) return ''
  if (config.type === 'stdio') return (config.command ?? []).join(' ')
  return config.url ?? ''
}

/** "N tools" in the interface's language, singular where its plural rule says so. */
export function toolCountText(count: number | undefined, t: (key: TextKey, params?: TextParams) => string, locale: Locale): string {
  const n = count ?? 0
  return t(new Intl.PluralRules(locale).select(n) === 'one' ? 'connectors.mcpToolCountOne' : 'connectors.mcpToolCount', { count: n })
}

export function connectedCount(servers: McpServer[]): number {
  return servers.filter((s) => s.status === 'connected').length
}

/** A parse answer is a candidate only with a name and a configuration and no error. */
export interface McpCandidate {
  name: string
  config: McpServerConfig
  refusedEnv: string[]
}

export function parseCandidate(result: McpParseResult): McpCandidate | { error?: string } {
  if (result.error || !result.name || !result.config) return { error: result.error }
  const refused = Array.isArray(result.refused_env) ? result.refused_env.filter((n) => typeof n === 'string') : []
  return { name: result.name, config: result.config, refusedEnv: refused }
}

/** The names and values of a configuration's `env` or `headers`, each value as text, as the user must see them. */
export function namedValues(config: McpServerConfig, key: 'env' | 'headers'): [string, string][] {
  const v = config[key]
  if (!v || typeof v !== 'object' || Array.isArray(v)) return []
  return Object.entries(v).map(([name, value]) => [name, typeof value === 'string' ? value : JSON.stringify(value)])
}

// --- integrations ----------------------------------------------------------------------------------------------

/** Only web addresses open from the integrations page. */
export function isWebAddress(url: string | undefined): url is string {
  if (!url) return false
  try {
    const parsed = new URL(url)
    return parsed.protocol === 'http:' || parsed.protocol === 'https:'
  } catch {
    return false
  }
}
