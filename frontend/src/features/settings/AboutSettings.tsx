import { ArrowsClockwise } from '@phosphor-icons/react'
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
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
          toast.success(`You're up to date (v${v})`)
        }
      }),
      bridge.onUpdateError(({ message }) => {
        setChecking(false)
        if (userInitiated.current) {
          userInitiated.current = false
          toast.error(`Update check failed: ${message}`)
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
      toast.error('Failed to check for updates')
    }
  }

  return (
    <SettingsPage testId="about-settings">
      <SettingsPageHeader title="About" description="Application version and updates." />
      <SettingsCard>
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>Version</SettingsRowLabel>
            <SettingsRowDescription>
              <span data-testid="about-version">{version ? `v${version}` : 'Loading...'}</span>
            </SettingsRowDescription>
          </SettingsRowInfo>
        </SettingsRow>
        <SettingsDivider />
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>Check for updates</SettingsRowLabel>
            <SettingsRowDescription>
              {api && !updates ? (
                <span data-testid="updates-not-configured">Updates are not configured for this build.</span>
              ) : (
                'Check if a newer version of WYK is available.'
              )}
            </SettingsRowDescription>
          </SettingsRowInfo>
          <SettingsRowControl>
            <Button variant="secondary" size="sm" disabled={checking || !updates} onClick={() => void check()} data-testid="check-updates">
              <ArrowsClockwise className={cn(checking && 'animate-spin')} />
              {checking ? 'Checking...' : 'Check'}
            </Button>
          </SettingsRowControl>
        </SettingsRow>
      </SettingsCard>
    </SettingsPage>
  )
}
