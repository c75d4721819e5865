import { NotBuilt } from '@/components/not-built'

export default function AgentSettings() {
  return <NotBuilt area="Agent settings" />
}
