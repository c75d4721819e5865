// The backend's connector routes: messaging connectors, tool servers, cloud integrations and provider keys,
// with their records, query keys and options.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'

export interface ConnectorStatus {
  configured?: boolean
  connected?: boolean
  bot?: { username?: string }
  mode?: string
  chat_id?: string | number
  channel_id?: string | number
  error?: string
  qr?: string
  phone?: string
  linked_phone?: string
  server_version?: string
  linked_address?: string
  /** The one-time code the user sends to the bot to link their chat (connected, not yet linked). */
  link_code?: string
}

export interface BotTokenResult {
  error?: string
  bot?: { username?: string }
}

export interface BlueBubblesConfig {
  url: string
  password: string
}

export interface BlueBubblesConfigResult {
  ok?: boolean
  error?: string
}

export interface McpServerConfig {
  type?: string
  command?: string[]
  url?: string
  [field: string]: unknown
}

export interface McpServer {
  name: string
  type?: string
  status?: string
  enabled?: boolean
  tool_count?: number
  error?: string
  config?: McpServerConfig
}

export interface McpParseResult {
  name?: string
  config?: McpServerConfig
  error?: string
  /** Variables of `config.env` the backend will not set, since they change which code the program runs. */
  refused_env?: string[]
}

export interface CloudIntegration {
  service: string
  label: string
  connected?: boolean
  display_name?: string
  icon_color?: string
  image_url?: string
}

export interface CloudIntegrationList {
  integrations: CloudIntegration[]
  manage_url?: string
}

export interface ApiKeysStatus {
  in_file?: Record<string, boolean>
  loaded?: Record<string, boolean>
  needs_restart?: boolean
  /** The OpenAI-compatible address and model saved beside the OpenAI key (not secrets). */
  openai_endpoint?: { base_url?: string; model?: string }
}

export type ApiKeysUpdate = Record<string, string>

/** The chat model's address asked for its models: listed, or why not. */
export interface ModelCheck {
  ok: boolean
  reason?: 'not_configured' | 'unreachable' | 'refused' | 'status' | 'not_a_list'
  status?: number
  detail?: string
  base_url?: string
  model?: string
  models?: string[]
  model_listed?: boolean
}

export const connectorKeys = {
  telegram: ['telegram', 'status'] as const,
  discord: ['discord', 'status'] as const,
  whatsapp: ['whatsapp', 'status'] as const,
  bluebubbles: ['bluebubbles', 'status'] as const,
  mcpServers: ['mcp', 'servers'] as const,
  cloudIntegrations: ['orvik-integrations'] as const,
  apiKeys: ['api-keys'] as const,
  modelCheck: ['api-keys', 'check'] as const,
}

const post = (body?: unknown): RequestInit => ({
  method: 'POST',
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
})

export const fetchTelegramStatus = () => apiJson<ConnectorStatus>('/telegram/status')
export const fetchDiscordStatus = () => apiJson<ConnectorStatus>('/discord/status')
export const fetchWhatsAppStatus = () => apiJson<ConnectorStatus>('/whatsapp/status')
export const fetchBlueBubblesStatus = () => apiJson<ConnectorStatus>('/bluebubbles/status')

export const setTelegramBotToken = (token: string) => apiJson<BotTokenResult>('/telegram/set-bot-token', post({ token }))
export const disconnectTelegram = () => apiJson('/telegram/disconnect', post())
export const setDiscordBotToken = (token: string) => apiJson<BotTokenResult>('/discord/set-bot-token', post({ token }))
export const disconnectDiscord = () => apiJson('/discord/disconnect', post())
export const generateWhatsAppLinkToken = () => apiJson<{ token?: string }>('/whatsapp/generate-link-token', post())
export const logoutWhatsApp = () => apiJson('/whatsapp/logout', post())
export const configureBlueBubbles = (config: BlueBubblesConfig) =>
  apiJson<BlueBubblesConfigResult>('/bluebubbles/configure', post(config))
export const linkBlueBubbles = (address: string) => apiJson('/bluebubbles/link', post({ address }))
/** Forgets the server, its password and the linked address; with `keepServer` ("Change"), the linked address only. */
export const disconnectBlueBubbles = (options?: { keepServer?: boolean }) =>
  apiJson('/bluebubbles/disconnect', post(options?.keepServer ? { keep_server: true } : undefined))

export const fetchMcpServers = async () => {
  const answer = await apiJson<{ servers?: McpServer[] } | null>('/mcp/servers')
  return { servers: answer?.servers ?? [] }
}
export const parseMcpServer = (body: { input: string }) => apiJson<McpParseResult>('/mcp/servers/parse', post(body))
/** The body is the configuration's fields with the name set last, so no configuration field can replace it. */
export const addMcpServer = (server: McpServerConfig & { name: string }) => apiJson('/mcp/servers', post(server))
export const mcpAddBody = (name: string, config: McpServerConfig) => ({ ...config, name })
export const deleteMcpServer = (name: string) => apiJson(`/mcp/servers/${pathSegment(name)}`, { method: 'DELETE' })
export const restartMcpServer = (name: string) => apiJson(`/mcp/servers/${pathSegment(name)}/restart`, post())
export const enableMcpServer = ({ name, enabled }: { name: string; enabled: boolean }) =>
  apiJson(`/mcp/servers/${pathSegment(name)}/enable`, post({ enabled }))

export const fetchCloudIntegrations = async (): Promise<CloudIntegrationList> => {
  const answer = await apiJson<Partial<CloudIntegrationList> | null>('/api/orvik/integrations')
  return {
    integrations: Array.isArray(answer?.integrations) ? answer.integrations : [],
    ...(typeof answer?.manage_url === 'string' ? { manage_url: answer.manage_url } : {}),
  }
}

export const fetchApiKeys = () => apiJson<ApiKeysStatus>('/api-keys')
export const saveApiKeys = (update: ApiKeysUpdate) =>
  apiJson<ApiKeysStatus>('/api-keys', { method: 'PUT', body: JSON.stringify(update) })
export const checkModel = () => apiJson<ModelCheck>('/api-keys/check', post())
export const removeApiKey = (name: string) => apiJson<ApiKeysStatus>(`/api-keys/${pathSegment(name)}`, { method: 'DELETE' })

export const telegramStatusOptions = () =>
  queryOptions({ queryKey: connectorKeys.telegram, queryFn: fetchTelegramStatus, staleTime: 30_000 })
export const discordStatusOptions = () =>
  queryOptions({ queryKey: connectorKeys.discord, queryFn: fetchDiscordStatus, staleTime: 30_000 })
export const whatsAppStatusOptions = () =>
  queryOptions({ queryKey: connectorKeys.whatsapp, queryFn: fetchWhatsAppStatus, staleTime: 5_000 })
export const blueBubblesStatusOptions = () =>
  queryOptions({ queryKey: connectorKeys.bluebubbles, queryFn: fetchBlueBubblesStatus, staleTime: 5_000 })
/** Asked every 10 s while `poll` (a list on screen), else once. */
export const mcpServersOptions = (poll = true) =>
  queryOptions({
    queryKey: connectorKeys.mcpServers,
    queryFn: fetchMcpServers,
    refetchInterval: poll ? 10_000 : false,
    refetchIntervalInBackground: false,
  })
export const cloudIntegrationsOptions = () =>
  queryOptions({ queryKey: connectorKeys.cloudIntegrations, queryFn: fetchCloudIntegrations, staleTime: 30_000 })
export const apiKeysOptions = () => queryOptions({ queryKey: connectorKeys.apiKeys, queryFn: fetchApiKeys })
/** Asked again after every save (its key lies under the keys'), never retried: a failure is the answer. */
export const modelCheckOptions = () => queryOptions({ queryKey: connectorKeys.modelCheck, queryFn: checkModel, staleTime: 30_000, retry: false })
