import { NotBuilt } from '@/app/NotBuilt'

export default function NotesPage() {
  return <NotBuilt area="Notes" />
}
