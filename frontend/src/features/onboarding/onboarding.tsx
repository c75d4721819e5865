// The first-run flag and the flow the main window shows until it is completed.
import { AnimatePresence, m } from 'motion/react'
import { useCallback, useState, type ReactElement } from 'react'
import { Button } from '@/components/ui/button'
import { usePlatform } from '@/features/settings'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useOnboarding } from './useOnboarding'

export { COMPLETION_FIELDS, useOnboarding } from './useOnboarding'
import { DiscoveryStep } from './DiscoveryStep'
import { MIDDLE_STEPS, nextStep, type StepId } from './profile'
import { BirthStep, CompleteStep, OnboardingStepIndicator, SecurityStep, WorkspaceStep } from './steps'

function ReadFailed({ onRetry }: { onRetry: () => void }) {
  const { t } = useI18n()
  return (
    <div className="fixed inset-0 flex flex-col items-center justify-center gap-4 bg-background" role="alert" data-testid="onboarding-read-failed">
      <p>{t('onboarding.settingsFailed')}</p>
      <Button onClick={onRetry}>{t('onboarding.retry')}</Button>
    </div>
  )
}

export function OnboardingFlow({ onComplete }: { onComplete: () => Promise<void> }) {
  const { readFailed, retryRead } = useOnboarding()
  const { isDesktopMac } = usePlatform()
  const [step, setStep] = useState<StepId>('birth')
  const steps = MIDDLE_STEPS
  const advance = useCallback(() => setStep((s) => nextStep(s)), [])
  const frame = cn('fixed inset-0 z-50 bg-gradient-to-b from-background to-muted/40', isDesktopMac && 'pt-8')

  if (readFailed) return <ReadFailed onRetry={retryRead} />
  if (step === 'birth') return <BirthStep onNext={() => setStep('discovery')} />
  if (step === 'complete') {
    return (
      <div className={cn(frame, 'flex items-center justify-center')} data-testid="onboarding">
        <CompleteStep onComplete={onComplete} />
      </div>
    )
  }
  const screens: Record<string, ReactElement> = {
    discovery: <DiscoveryStep onNext={advance} />,
    workspace: <WorkspaceStep onNext={advance} />,
    security: <SecurityStep onNext={advance} />,
  }
  return (
    <div className={cn(frame, 'flex flex-col')} data-testid="onboarding" data-step={step}>
      <OnboardingStepIndicator currentStep={steps.indexOf(step)} totalSteps={steps.length} />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <AnimatePresence mode="wait">
          <m.div
            key={step}
            className="h-full"
            initial={{ x: 80, opacity: 0 }}
            animate={{ x: 0, opacity: 1 }}
            exit={{ x: -80, opacity: 0 }}
            transition={{ duration: 0.2, ease: 'easeInOut' }}
          >
            {screens[step]}
          </m.div>
        </AnimatePresence>
      </div>
    </div>
  )
}
