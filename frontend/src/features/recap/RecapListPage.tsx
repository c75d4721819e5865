import { NotBuilt } from '@/components/not-built'

export default function RecapListPage() {
  return <NotBuilt area="Recaps" />
}
