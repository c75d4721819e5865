import { NotBuilt } from '@/app/NotBuilt'

export default function KeysSettings() {
  return <NotBuilt area="Provider keys" />
}
