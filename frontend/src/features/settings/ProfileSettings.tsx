import { NotBuilt } from '@/app/NotBuilt'

export default function ProfileSettings() {
  return <NotBuilt area="Profile settings" />
}
