import { NotBuilt } from '@/components/not-built'

export default function RecapDetailPage() {
  return <NotBuilt area="Recap detail" />
}
