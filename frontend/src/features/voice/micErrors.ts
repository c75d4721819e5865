// Microphone errors: their kind from the error's name, and the user's text for each kind.
import { englishTexts, type I18nValue } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'

export type MicErrorKind = 'no_device' | 'permission_denied' | 'device_in_use' | 'not_supported' | 'unknown'
export type Translate = I18nValue['t']

const KINDS: Record<string, MicErrorKind> = {
  NotFoundError: 'no_device',
  DevicesNotFoundError: 'no_device',
  NotAllowedError: 'permission_denied',
  PermissionDeniedError: 'permission_denied',
  NotReadableError: 'device_in_use',
  TrackStartError: 'device_in_use',
  AbortError: 'device_in_use',
  TypeError: 'not_supported',
  OverconstrainedError: 'not_supported',
}

function isDomException(err: unknown): err is DOMException {
  if (typeof DOMException !== 'undefined' && err instanceof DOMException) return true
  // WebKit reports some capture failures as plain errors carrying a DOM exception's name.
  return err instanceof Error && err.name !== 'Error' && err.name in KINDS
}

export function micErrorKind(err: unknown): MicErrorKind {
  if (!isDomException(err)) return 'unknown'
  return KINDS[err.name] ?? 'unknown'
}

const KEYS = {
  no_device: 'microphone.noDevice',
  permission_denied: 'microphone.permissionDenied',
  device_in_use: 'microphone.deviceInUse',
  not_supported: 'microphone.notSupported',
  unknown: 'microphone.unknown',
} as const

export function micErrorMessage(kind: MicErrorKind, t: Translate = englishTexts.t): string {
  return t(KEYS[kind])
}

/** The shell's answer for the microphone, or "granted" when it cannot tell. */
export async function micPermissionStatus(): Promise<string> {
  try {
    const api = getDesktopAPI()
    if (!api?.getMediaPermissionStatus) return 'granted'
    return (await api.getMediaPermissionStatus()).microphone
  } catch {
    return 'granted'
  }
}

/** A text when the page cannot list media devices or lists no audio input; null when a microphone is there. */
export async function checkMicrophonePresent(t: Translate = englishTexts.t): Promise<string | null> {
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined
  if (!md?.enumerateDevices) return t('microphone.noMediaDevices')
  const devices = await md.enumerateDevices()
  return devices.some((d) => d.kind === 'audioinput') ? null : t('microphone.noMicrophone')
}
