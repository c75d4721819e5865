import { Wrench } from '@phosphor-icons/react'
import { EmptyState } from '@/components/ui/empty-state'

/** What an area shows until its own subsystem is built. */
export function NotBuilt({ area }: { area: string }) {
  return (
    <div data-testid="not-built" data-area={area} className="flex h-full w-full items-center justify-center">
      <EmptyState
        icon={<Wrench />}
        title={`${area} is not built yet`}
        description="This part of WYK arrives with a later version."
      />
    </div>
  )
}
