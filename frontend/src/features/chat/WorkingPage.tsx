import { NotBuilt } from '@/components/not-built'

export default function WorkingPage() {
  return <NotBuilt area="Running work" />
}
