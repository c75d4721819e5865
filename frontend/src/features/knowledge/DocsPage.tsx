import { NotBuilt } from '@/components/not-built'

export default function DocsPage() {
  return <NotBuilt area="Documents" />
}
