import { NotBuilt } from '@/components/not-built'

export function ChatCardsWindow() {
  return (
    <div className="h-full w-full rounded-xl border bg-background/95 text-foreground">
      <NotBuilt area="Chat cards" />
    </div>
  )
}
