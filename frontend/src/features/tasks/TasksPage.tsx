import { NotBuilt } from '@/components/not-built'

export default function TasksPage() {
  return <NotBuilt area="Tasks" />
}
