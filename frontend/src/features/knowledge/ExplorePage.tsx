import { NotBuilt } from '@/components/not-built'

export default function ExplorePage() {
  return <NotBuilt area="Explore" />
}
