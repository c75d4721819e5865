import { NotBuilt } from '@/app/NotBuilt'

export default function NoteDetailPage() {
  return <NotBuilt area="Note detail" />
}
