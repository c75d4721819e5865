import { NotBuilt } from '@/components/not-built'

export default function IntegrationsSettings() {
  return <NotBuilt area="Integrations settings" />
}
