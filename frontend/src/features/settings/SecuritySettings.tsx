import { NotBuilt } from '@/app/NotBuilt'

export default function SecuritySettings() {
  return <NotBuilt area="Security settings" />
}
