// The first-run flow loads only when a user needs it.
import { lazy, Suspense, type ComponentProps } from 'react'
import { withTexts } from '@/i18n/i18n'

const Flow = lazy(() => withTexts(import('./onboarding')).then((m) => ({ default: m.OnboardingFlow })))

export function OnboardingFlow(props: ComponentProps<typeof Flow>) {
  return (
    <Suspense fallback={null}>
      <Flow {...props} />
    </Suspense>
  )
}
