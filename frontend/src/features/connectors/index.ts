// What the other areas use of the connectors (its pages load lazily from the route table): the statuses and
// records the chat's integrations popover lists, and the logo table.
export type { ApiKeysStatus, CloudIntegration, CloudIntegrationList, ConnectorStatus, McpServer } from './api'
export { connectorKeys } from './api'
export {
  useApiKeys,
  useBlueBubblesStatus,
  useCloudIntegrations,
  useDiscordStatus,
  useMcpServers,
  useTelegramStatus,
  useWhatsAppStatus,
} from './hooks'
export { integrationIcon, integrationIcons, IntegrationLogo } from './integrationIcons'
