import { NotBuilt } from '@/components/not-built'
import { useTheme } from '@/lib/settings'

export function MeetingCardWindow() {
  useTheme()
  return (
    <div className="h-full w-full rounded-xl border bg-background/95 text-foreground">
      <NotBuilt area="Meeting card" />
    </div>
  )
}
