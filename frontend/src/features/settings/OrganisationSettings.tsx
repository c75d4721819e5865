import { NotBuilt } from '@/app/NotBuilt'

export default function OrganisationSettings() {
  return <NotBuilt area="Organisation settings" />
}
