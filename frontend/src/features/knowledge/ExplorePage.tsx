import { NotBuilt } from '@/app/NotBuilt'

export default function ExplorePage() {
  return <NotBuilt area="Explore" />
}
