// What the other areas use of the first-run flow.
export { OnboardingFlow, useOnboarding } from './onboarding'
