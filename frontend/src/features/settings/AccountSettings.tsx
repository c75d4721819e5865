import { NotBuilt } from '@/components/not-built'

export default function AccountSettings() {
  return <NotBuilt area="Account settings" />
}
