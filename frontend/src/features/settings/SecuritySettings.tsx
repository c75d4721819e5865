import { NotBuilt } from '@/components/not-built'

export default function SecuritySettings() {
  return <NotBuilt area="Security settings" />
}
