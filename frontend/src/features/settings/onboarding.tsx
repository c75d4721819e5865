// The first-run flag and the flow the main window shows until it is completed.
import { useCallback, useState } from 'react'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { useSettings, useUpdateSettings } from '@/lib/settings'
import { Wrench } from '@phosphor-icons/react'

export function useOnboarding() {
  const { data } = useSettings()
  const update = useUpdateSettings()
  const [completed, setCompleted] = useState(false)
  const needsOnboarding = !completed && data !== undefined && data.onboarding_complete !== true
  const { mutate } = update
  const completeOnboarding = useCallback(() => {
    setCompleted(true)
    mutate({ onboarding_complete: true, camera_mode: 'on_demand', audio_mode: 'on_demand' })
  }, [mutate])
  return { needsOnboarding, completeOnboarding }
}

/** The onboarding steps arrive with the onboarding area; until then the flow can only be finished. */
export function OnboardingFlow({ onComplete }: { onComplete: () => void }) {
  return (
    <div className="fixed inset-0 flex flex-col items-center justify-center gap-4 bg-background" data-testid="onboarding">
      <EmptyState icon={<Wrench />} title="Onboarding is not built yet" description="This part of WYK arrives with a later version." />
      <Button onClick={onComplete}>Continue</Button>
    </div>
  )
}
