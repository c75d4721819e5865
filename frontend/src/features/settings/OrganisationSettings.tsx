import { NotBuilt } from '@/components/not-built'

export default function OrganisationSettings() {
  return <NotBuilt area="Organisation settings" />
}
