// One query hook per connector status and one mutation hook per change; each change refreshes its status.
import { useMutation, useQuery, type UseQueryOptions } from '@tanstack/react-query'
import { useInvalidating } from '@/lib/mutations'
import { settingsKeys } from '@/lib/settings'
import {
  addMcpServer,
  apiKeysOptions,
  modelCheckOptions,
  blueBubblesStatusOptions,
  cloudIntegrationsOptions,
  configureBlueBubbles,
  connectorKeys,
  deleteMcpServer,
  disconnectBlueBubbles,
  disconnectDiscord,
  disconnectTelegram,
  discordStatusOptions,
  enableMcpServer,
  generateWhatsAppLinkToken,
  linkBlueBubbles,
  logoutWhatsApp,
  mcpServersOptions,
  parseMcpServer,
  removeApiKey,
  restartMcpServer,
  saveApiKeys,
  setDiscordBotToken,
  setTelegramBotToken,
  telegramStatusOptions,
  whatsAppStatusOptions,
  type ConnectorStatus,
} from './api'

export const useTelegramStatus = () => useQuery(telegramStatusOptions())
export const useDiscordStatus = () => useQuery(discordStatusOptions())
/** The caller's options are merged last and win (the WhatsApp panel adds its refetch interval). */
export const useWhatsAppStatus = (options?: Partial<UseQueryOptions<ConnectorStatus>>) =>
  useQuery({ ...whatsAppStatusOptions(), ...options } as ReturnType<typeof whatsAppStatusOptions>)
export const useBlueBubblesStatus = () => useQuery(blueBubblesStatusOptions())
export const useMcpServers = (poll = true) => useQuery(mcpServersOptions(poll))
export const useCloudIntegrations = (enabled = true) => useQuery({ ...cloudIntegrationsOptions(), enabled })
export const useApiKeys = () => useQuery(apiKeysOptions())
export const useModelCheck = () => useQuery(modelCheckOptions())

export const useSetTelegramBotToken = () => useInvalidating(setTelegramBotToken, [connectorKeys.telegram])
export const useDisconnectTelegram = () => useInvalidating(disconnectTelegram, [connectorKeys.telegram])
export const useSetDiscordBotToken = () => useInvalidating(setDiscordBotToken, [connectorKeys.discord])
export const useDisconnectDiscord = () => useInvalidating(disconnectDiscord, [connectorKeys.discord])
export const useGenerateWhatsAppLinkToken = () => useInvalidating(generateWhatsAppLinkToken, [connectorKeys.whatsapp])
export const useWhatsAppLogout = () => useInvalidating(logoutWhatsApp, [connectorKeys.whatsapp])
export const useConfigureBlueBubbles = () => useInvalidating(configureBlueBubbles, [connectorKeys.bluebubbles])
export const useLinkBlueBubbles = () => useInvalidating(linkBlueBubbles, [connectorKeys.bluebubbles])
export const useDisconnectBlueBubbles = () => useInvalidating(disconnectBlueBubbles, [connectorKeys.bluebubbles])
export const useParseMcpServer = () => useMutation({ mutationFn: parseMcpServer })
export const useAddMcpServer = () => useInvalidating(addMcpServer, [connectorKeys.mcpServers])
export const useDeleteMcpServer = () => useInvalidating(deleteMcpServer, [connectorKeys.mcpServers])
export const useRestartMcpServer = () => useInvalidating(restartMcpServer, [connectorKeys.mcpServers])
export const useEnableMcpServer = () => useInvalidating(enableMcpServer, [connectorKeys.mcpServers])
export const useSaveApiKeys = () => useInvalidating(saveApiKeys, [connectorKeys.apiKeys, settingsKeys.all])
export const useRemoveApiKey = () => useInvalidating(removeApiKey, [connectorKeys.apiKeys, settingsKeys.all])
