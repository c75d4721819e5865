import { NotBuilt } from '@/app/NotBuilt'

export default function AccountSettings() {
  return <NotBuilt area="Account settings" />
}
