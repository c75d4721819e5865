import { NotBuilt } from '@/components/not-built'

export default function NotesPage() {
  return <NotBuilt area="Notes" />
}
