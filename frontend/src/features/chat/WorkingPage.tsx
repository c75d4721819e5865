import { NotBuilt } from '@/app/NotBuilt'

export default function WorkingPage() {
  return <NotBuilt area="Running work" />
}
