import { RingSpinner } from '@/components/ui/spinner'
import { cn } from '@/lib/utils'

/** A loading ring centred in a box that fills its parent. */
export function CenteredSpinner({ className }: { className?: string }) {
  return (
    <div data-slot="centered-spinner" className={cn('flex h-full w-full items-center justify-center', className)}>
      <RingSpinner className="size-8" />
    </div>
  )
}
