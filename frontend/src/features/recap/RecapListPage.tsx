import { NotBuilt } from '@/app/NotBuilt'

export default function RecapListPage() {
  return <NotBuilt area="Recaps" />
}
