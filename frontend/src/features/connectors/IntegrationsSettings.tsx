import { IntegrationsPage } from './IntegrationsPage'

export default function IntegrationsSettings() {
  return <IntegrationsPage />
}
