// What the other areas use of the first-run flow.
export { OnboardingFlow } from './LazyOnboardingFlow'
export { useOnboarding } from './useOnboarding'
