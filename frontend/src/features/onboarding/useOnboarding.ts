// Whether the first-run flow shows, and its completion write: light enough for the frame's first load.
import { useCallback, useRef, useState } from 'react'
import { useSettings, useUpdateSettings } from '@/lib/settings'

export const COMPLETION_FIELDS = { onboarding_complete: true, camera_mode: 'on_demand', audio_mode: 'on_demand' } as const

/**
 * Whether the flow is shown. A failed settings read is not "not onboarded": the flow then shows the error with
 * Retry (`readFailed`) and never its steps, so nothing it writes can replace a returning user's settings.
 */
export function useOnboarding() {
  const { data, isLoading, isError, refetch } = useSettings()
  const { mutateAsync } = useUpdateSettings()
  const [finished, setFinished] = useState(false)
  const latch = useRef(false)
  const complete = data?.onboarding_complete === true
  if (!isLoading && !complete && !finished) latch.current = true
  const needsOnboarding = latch.current && !complete && !finished
  const readFailed = needsOnboarding && data === undefined && isError
  const completeOnboarding = useCallback(async () => {
    await mutateAsync(COMPLETION_FIELDS)
    latch.current = false
    setFinished(true)
  }, [mutateAsync])
  const retryRead = useCallback(() => void refetch(), [refetch])
  return { needsOnboarding, isLoading, readFailed, retryRead, completeOnboarding }
}
