import { NotBuilt } from '@/app/NotBuilt'

export default function ChatPage() {
  return <NotBuilt area="Chat" />
}
