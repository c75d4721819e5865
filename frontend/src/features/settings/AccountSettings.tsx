import { ShieldCheck } from '@phosphor-icons/react'
import { useQueryClient } from '@tanstack/react-query'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { authKeys, cloudSignInOptions, signInWithCloud, useAuthStatus, useDisconnect, type AuthStatus } from '@/features/auth'
import {
  SettingsCard,
  SettingsPage,
  SettingsPageHeader,
  SettingsRow,
  SettingsRowControl,
  SettingsRowDescription,
  SettingsRowInfo,
  SettingsRowLabel,
} from './rows'

const MAKER_SITE = 'orvik.app'
const MANAGE_ACCOUNT_URL = `https://${MAKER_SITE}/account?utm_source=wyk`

type CardStatus = AuthStatus & { configured?: boolean; username?: string | null }

export function CloudAccountCard() {
  const client = useQueryClient()
  const auth = useAuthStatus()
  const disconnect = useDisconnect()
  const status = auth.data as CardStatus | undefined
  const signIn = signInWithCloud(
    cloudSignInOptions(() => {
      void client.invalidateQueries({ queryKey: authKeys.status })
      toast.success('Orvik connected')
    }),
  )
  let control
  if (status?.configured !== true) {
    control = <span className="text-xs text-muted-foreground">Set ORVIK_CLIENT_ID in your environment to enable Orvik sign-in.</span>
  } else if (status.authenticated) {
    control = (
      <>
        <span className="size-2 rounded-full bg-brand" />
        <span data-testid="account-signed-in">{status.username ? `Signed in as ${status.username}` : 'Signed in'}</span>
        <Button variant="ghost" size="sm" onClick={() => disconnect.mutate(undefined, { onSuccess: () => void auth.refetch() })}>
          Sign out
        </Button>
      </>
    )
  } else {
    control = <Button onClick={signIn.open}>Sign in with Orvik</Button>
  }
  return (
    <SettingsCard>
      <SettingsRow>
        <SettingsRowInfo icon={<ShieldCheck className="text-brand" />}>
          <SettingsRowLabel>Orvik Account</SettingsRowLabel>
          <SettingsRowDescription>Sign in to access cloud integrations</SettingsRowDescription>
        </SettingsRowInfo>
        <SettingsRowControl>{control}</SettingsRowControl>
      </SettingsRow>
    </SettingsCard>
  )
}

export default function AccountSettings() {
  return (
    <SettingsPage testId="account-settings">
      <SettingsPageHeader title="Account" description="Your Orvik account." />
      <CloudAccountCard />
      <SettingsCard>
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>Manage account</SettingsRowLabel>
            <SettingsRowDescription>View account settings and details.</SettingsRowDescription>
          </SettingsRowInfo>
          <SettingsRowControl>
            <Button variant="secondary" size="sm" onClick={() => window.open(MANAGE_ACCOUNT_URL, '_blank', 'noopener,noreferrer')}>
              Manage on {MAKER_SITE}
            </Button>
          </SettingsRowControl>
        </SettingsRow>
      </SettingsCard>
    </SettingsPage>
  )
}
