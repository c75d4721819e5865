import { ArrowsClockwise } from '@phosphor-icons/react'
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI, offersUpdates } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import {
  SettingsCard,
  SettingsDivider,
  SettingsPage,
  SettingsPageHeader,
  SettingsRow,
  SettingsRowControl,
  SettingsRowDescription,
  SettingsRowInfo,
  SettingsRowLabel,
} from './rows'

export default function AboutSettings() {
  const { t } = useI18n()
  // the update listeners live as long as the page; they read the texts of the moment
  const tRef = useRef(t)
  tRef.current = t
  const [version, setVersion] = useState<string | null>(null)
  const [checking, setChecking] = useState(false)
  const userInitiated = useRef(false)
  const api = getDesktopAPI()
  const updates = offersUpdates(api) ? api : null

  useEffect(() => {
    const bridge = getDesktopAPI()
    if (!bridge) return
    let live = true
    bridge.getAppVersion().then(
      (v) => live && setVersion(v),
      () => {},
    )
    if (!offersUpdates(bridge)) {
      return () => {
        live = false
      }
    }
    const offs = [
      bridge.onUpdateNotAvailable(({ version: v }) => {
        setChecking(false)
        if (userInitiated.current) {
          userInitiated.current = false
          toast.success(tRef.current('settings.aboutUpToDate', { version: v }))
        }
      }),
      bridge.onUpdateError(({ message }) => {
        setChecking(false)
        if (userInitiated.current) {
          userInitiated.current = false
          toast.error(tRef.current('settings.aboutCheckError', { message }))
        }
      }),
      bridge.onUpdateAvailable(() => {
        setChecking(false)
        userInitiated.current = false
      }),
    ]
    return () => {
      live = false
      for (const off of offs) off()
    }
  }, [])

  const check = async () => {
    if (!updates) return
    setChecking(true)
    userInitiated.current = true
    try {
      await updates.checkForUpdates()
    } catch {
      setChecking(false)
      userInitiated.current = false
      toast.error(t('settings.aboutCheckFailed'))
    }
  }

  return (
    <SettingsPage testId="about-settings">
      <SettingsPageHeader title={t('settings.aboutTitle')} description={t('settings.aboutDescription')} />
      <SettingsCard>
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>{t('settings.aboutVersion')}</SettingsRowLabel>
            <SettingsRowDescription>
              <span data-testid="about-version">{version ? `v${version}` : t('common.loading')}</span>
            </SettingsRowDescription>
          </SettingsRowInfo>
        </SettingsRow>
        <SettingsDivider />
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>{t('settings.aboutCheckTitle')}</SettingsRowLabel>
            <SettingsRowDescription>
              {api && !updates ? (
                <span data-testid="updates-not-configured">{t('settings.aboutNotConfigured')}</span>
              ) : (
                t('settings.aboutCheckDesc')
              )}
            </SettingsRowDescription>
          </SettingsRowInfo>
          <SettingsRowControl>
            <Button variant="secondary" size="sm" disabled={checking || !updates} onClick={() => void check()} data-testid="check-updates">
              <ArrowsClockwise className={cn(checking && 'animate-spin')} />
              {checking ? t('settings.aboutChecking') : t('settings.aboutCheck')}
            </Button>
          </SettingsRowControl>
        </SettingsRow>
      </SettingsCard>
    </SettingsPage>
  )
}
