import { NotBuilt } from '@/app/NotBuilt'

export default function RecapDetailPage() {
  return <NotBuilt area="Recap detail" />
}
