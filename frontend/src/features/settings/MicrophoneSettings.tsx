import { useCallback, useEffect, useState } from 'react'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { micErrorKind, micErrorMessage } from '@/features/voice'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { useSettings, useUpdateSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { permissionBadge, readMicPermission, type MicPermission } from './microphone'

const MAC_MIC_SETTINGS = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone'

async function audioInputs(): Promise<MediaDeviceInfo[]> {
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined
  if (!md?.enumerateDevices) return []
  try {
    return (await md.enumerateDevices()).filter((d) => d.kind === 'audioinput')
  } catch {
    return []
  }
}

async function requestAccess(): Promise<{ ok: boolean; error?: string }> {
  const api = getDesktopAPI()
  if (api?.requestMicrophonePermission) return api.requestMicrophonePermission()
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
    for (const track of stream.getTracks()) track.stop()
    return { ok: true }
  } catch (err) {
    return { ok: false, error: err instanceof DOMException ? err.name : 'Error' }
  }
}

export function MicrophoneSettings() {
  const { t } = useI18n()
  const { data } = useSettings()
  const update = useUpdateSettings()
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([])
  const [permission, setPermission] = useState<MicPermission>('not-determined')
  const [requesting, setRequesting] = useState(false)
  const [onMac, setOnMac] = useState(false)

  const refreshDevices = useCallback(async () => setDevices(await audioInputs()), [])
  const refreshPermission = useCallback(async () => setPermission(await readMicPermission()), [])

  useEffect(() => {
    void refreshDevices()
    void refreshPermission()
    getDesktopAPI()
      ?.getPlatform()
      .then((p) => setOnMac(p === 'darwin'))
      .catch(() => {})
    const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined
    const onChange = () => void refreshDevices()
    md?.addEventListener?.('devicechange', onChange)
    return () => md?.removeEventListener?.('devicechange', onChange)
  }, [refreshDevices, refreshPermission])

  const request = async () => {
    setRequesting(true)
    try {
      const res = await requestAccess()
      if (res.ok) {
        toast.success(t('settings.micGranted'))
        await refreshDevices()
        await refreshPermission()
      } else {
        const err = new DOMException('Microphone request failed', res.error || 'Error')
        toast.error(micErrorMessage(micErrorKind(err), t))
        await refreshPermission()
      }
    } finally {
      setRequesting(false)
    }
  }

  const openSystemSettings = () => {
    // The shell hands new-window addresses to the system's opener.
    try {
      window.open(MAC_MIC_SETTINGS, '_blank', 'noopener,noreferrer')
    } catch {
      toast.error(t('settings.micSystemSettingsFailed'))
    }
  }

  const choose = async (id: string, label: string) => {
    try {
      await update.mutateAsync({ mic_device_id: id, mic_device_label: label })
      toast.success(t('settings.micUpdated'))
    } catch {
      toast.error(t('settings.micUpdateFailed'))
    }
  }
  const setEcho = async (on: boolean) => {
    try {
      await update.mutateAsync({ recap_aec_enabled: on })
    } catch {
      toast.error(t('settings.micEchoFailed'))
    }
  }

  const stored = data?.mic_device_id ?? ''
  const badge = permissionBadge(permission, t)
  const namesHidden = devices.length > 0 && devices.every((d) => d.label === '')
  const choiceClass = (selected: boolean) =>
    cn(
      'truncate rounded-lg border px-3 py-2 text-left text-sm',
      selected ? 'border-brand bg-brand/10 ring-2 ring-brand/30' : 'text-muted-foreground hover:bg-muted',
    )

  return (
    <div className="flex flex-col gap-3 px-4 pb-4" data-testid="microphone-settings">
      <div className="flex flex-wrap items-center gap-2">
        <Badge variant={badge.variant} data-testid="mic-permission">
          {badge.text}
        </Badge>
        {permission !== 'granted' && (
          <Button variant="outline" size="xs" disabled={requesting} className={cn(requesting && 'opacity-50')} onClick={() => void request()}>
            {requesting ? t('settings.micRequesting') : t('settings.micRequest')}
          </Button>
        )}
        {(permission === 'denied' || permission === 'restricted') && onMac && (
          <Button variant="outline" size="xs" onClick={openSystemSettings}>
            {t('settings.micOpenSystemSettings')}
          </Button>
        )}
      </div>
      {namesHidden && <p className="text-xs text-muted-foreground">{t('settings.micNamesHidden')}</p>}
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2" data-testid="mic-devices">
        <button type="button" className={choiceClass(stored === '')} aria-pressed={stored === ''} onClick={() => void choose('', '')}>
          {t('settings.micSystemDefault')}
        </button>
        {devices.map((d, i) => {
          const text = d.label || t('settings.micNumbered', { n: i + 1 })
          const selected = d.deviceId === stored
          return (
            <button
              key={`${d.deviceId}-${i}`}
              type="button"
              title={text}
              aria-pressed={selected}
              className={choiceClass(selected)}
              data-testid="mic-device"
              onClick={() => void choose(d.deviceId, d.label)}
            >
              {text}
            </button>
          )
        })}
      </div>
      <div className="flex items-center justify-between gap-4 rounded-lg border px-3 py-2">
        <div>
          <div className="text-sm font-medium">{t('settings.micEcho')}</div>
          <div className="text-xs text-muted-foreground">{t('settings.micEchoDesc')}</div>
        </div>
        <Switch aria-label={t('settings.micEcho')} data-testid="mic-echo" checked={data?.recap_aec_enabled !== false} onCheckedChange={(v) => void setEcho(v)} />
      </div>
    </div>
  )
}
