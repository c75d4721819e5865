import { NotBuilt } from '@/components/not-built'

export default function KeysSettings() {
  return <NotBuilt area="Provider keys" />
}
