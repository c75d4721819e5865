import { Wrench } from '@phosphor-icons/react'
import { EmptyState } from '@/components/ui/empty-state'
import { useCommonText } from '@/components/ui/use-common-text'

/** What an area shows until its own subsystem is built. */
export function NotBuilt({ area }: { area: string }) {
  const text = useCommonText()
  return (
    <div data-testid="not-built" data-area={area} className="flex h-full w-full items-center justify-center">
      <EmptyState
        icon={<Wrench />}
        title={text('common.notBuilt', { area })}
        description={text('common.notBuiltDescription')}
      />
    </div>
  )
}
