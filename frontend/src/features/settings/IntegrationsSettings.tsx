import { NotBuilt } from '@/app/NotBuilt'

export default function IntegrationsSettings() {
  return <NotBuilt area="Integrations settings" />
}
