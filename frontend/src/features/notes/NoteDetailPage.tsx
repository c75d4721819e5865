import { NotBuilt } from '@/components/not-built'

export default function NoteDetailPage() {
  return <NotBuilt area="Note detail" />
}
