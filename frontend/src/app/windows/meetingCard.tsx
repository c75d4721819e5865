// The meeting card: no health guard, no sign-in chain, no router (nothing in it navigates). First load
// budgeted in budgets.json.
import { useEffect, useReducer } from 'react'
import { MeetingCardWindow } from '@/features/recap'
import { LanguageProvider, loadAllTexts } from '@/i18n/i18n'
import { QueryProvider } from '@/lib/queryClient'
import { ErrorBoundary } from '../ErrorBoundary'

export default function MeetingCard() {
  // the dictionary texts load after the first paint; the card draws again with them
  const [, textsLoaded] = useReducer(() => true, false)
  useEffect(() => {
    loadAllTexts().then(textsLoaded, () => {})
  }, [])
  return (
    <ErrorBoundary>
      <QueryProvider>
        <LanguageProvider>
          <MeetingCardWindow />
        </LanguageProvider>
      </QueryProvider>
    </ErrorBoundary>
  )
}
