import { NotBuilt } from '@/components/not-built'

export function QuickChatWindow() {
  return (
    <div className="h-full w-full rounded-xl border bg-background/95 text-foreground">
      <NotBuilt area="Quick chat" />
    </div>
  )
}
