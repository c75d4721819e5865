// Microphone permission and its badge for the microphone card.
import type { Translate } from '@/features/voice'
import { englishTexts } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'

/** "unknown" when nothing could tell: it is shown as not asked, never as granted. */
export type MicPermission = 'granted' | 'denied' | 'restricted' | 'not-determined' | 'unknown'

export async function readMicPermission(): Promise<MicPermission> {
  try {
    const api = getDesktopAPI()
    if (api?.getMediaPermissionStatus) {
      const state: string = (await api.getMediaPermissionStatus()).microphone
      return state === 'granted' || state === 'denied' || state === 'restricted' || state === 'not-determined' ? state : 'unknown'
    }
    const perms = typeof navigator !== 'undefined' ? navigator.permissions : undefined
    if (!perms?.query) return 'unknown'
    const res = await perms.query({ name: 'microphone' as PermissionName })
    return res.state === 'granted' || res.state === 'denied' ? res.state : 'not-determined'
  } catch {
    return 'unknown'
  }
}

/** The permission badge: text and variant. */
export function permissionBadge(state: MicPermission, t: Translate = englishTexts.t): { text: string; variant: 'success' | 'destructive' | 'secondary' } {
  if (state === 'granted') return { text: t('settings.micPermissionGranted'), variant: 'success' }
  if (state === 'denied') return { text: t('settings.micPermissionDenied'), variant: 'destructive' }
  if (state === 'restricted') return { text: t('settings.micPermissionRestricted'), variant: 'destructive' }
  return { text: t('settings.micPermissionNotAsked'), variant: 'secondary' }
}
