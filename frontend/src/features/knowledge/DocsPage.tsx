import { NotBuilt } from '@/app/NotBuilt'

export default function DocsPage() {
  return <NotBuilt area="Documents" />
}
