// A clock that steps each minute and the short relative time it is read with ("now", "5m", "3h", "2d").
import { useEffect, useState } from 'react'
import { englishTexts, type I18nValue } from '@/i18n/i18n'

function minuteFloor(ms: number): number {
  return Math.floor(ms / 60_000) * 60_000
}

/** The current time rounded down to the minute, renewed every 60 s from mounting. */
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => minuteFloor(Date.now()))
  useEffect(() => {
    const timer = setInterval(() => setNow(minuteFloor(Date.now())), 60_000)
    return () => clearInterval(timer)
  }, [])
  return now
}

/** "now", "5m", "3h", "2d" (in English). */
export function relativeTime(date: Date, now: number = Date.now(), t: I18nValue['t'] = englishTexts.t): string {
  const diff = now - date.getTime()
  if (diff < 60_000) return t('sidebar.ageNow')
  if (diff < 3_600_000) return t('sidebar.ageMinutes', { count: Math.floor(diff / 60_000) })
  if (diff < 86_400_000) return t('sidebar.ageHours', { count: Math.floor(diff / 3_600_000) })
  return t('sidebar.ageDays', { count: Math.floor(diff / 86_400_000) })
}
