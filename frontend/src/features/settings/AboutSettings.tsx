import { NotBuilt } from '@/components/not-built'

export default function AboutSettings() {
  return <NotBuilt area="About" />
}
