import { NotBuilt } from '@/app/NotBuilt'

export default function AgentSettings() {
  return <NotBuilt area="Agent settings" />
}
