// Microphone permission and error wording for the microphone card.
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

export type MicErrorKind = 'no_device' | 'permission_denied' | 'device_in_use' | 'not_supported' | 'unknown'

export function micErrorKind(err: unknown): MicErrorKind {
  if (!(err instanceof DOMException)) return 'unknown'
  switch (err.name) {
    case 'NotFoundError':
    case 'DevicesNotFoundError':
      return 'no_device'
    case 'NotAllowedError':
    case 'PermissionDeniedError':
      return 'permission_denied'
    case 'NotReadableError':
    case 'TrackStartError':
    case 'AbortError':
      return 'device_in_use'
    case 'TypeError':
    case 'OverconstrainedError':
      return 'not_supported'
    default:
      return 'unknown'
  }
}

export function micErrorMessage(kind: MicErrorKind): string {
  switch (kind) {
    case 'no_device':
      return 'No microphone found. Please connect a microphone and try again.'
    case 'permission_denied':
      return 'Microphone access denied. Go to System Settings > Privacy & Security > Microphone, enable access for Orvik, then restart the app.'
    case 'device_in_use':
      return 'Microphone is in use by another application. Please close it and try again.'
    case 'not_supported':
      return 'Microphone configuration not supported on this device.'
    default:
      return 'Failed to access the microphone.'
  }
}

/** The permission badge: text and variant. */
export function permissionBadge(state: MicPermission): { text: string; variant: 'success' | 'destructive' | 'secondary' } {
  if (state === 'granted') return { text: 'Granted', variant: 'success' }
  if (state === 'denied') return { text: 'Denied', variant: 'destructive' }
  if (state === 'restricted') return { text: 'Restricted', variant: 'destructive' }
  return { text: 'Not asked', variant: 'secondary' }
}
