import { NotBuilt } from '@/components/not-built'

export default function ChatPage() {
  return <NotBuilt area="Chat" />
}
