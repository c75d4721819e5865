import { NotBuilt } from '@/app/NotBuilt'

export default function AboutSettings() {
  return <NotBuilt area="About" />
}
