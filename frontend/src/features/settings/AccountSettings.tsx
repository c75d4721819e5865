import { ShieldCheck } from '@phosphor-icons/react'
import { useQueryClient } from '@tanstack/react-query'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { authKeys, SignInFeedback, useAuthStatus, useCloudSignIn, useDisconnect, type AuthStatus } from '@/features/auth'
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
  const { t } = useI18n()
  const client = useQueryClient()
  const auth = useAuthStatus()
  const disconnect = useDisconnect()
  const status = auth.data as CardStatus | undefined
  const signIn = useCloudSignIn(() => {
    void client.invalidateQueries({ queryKey: authKeys.status })
    toast.success(t('settings.accountConnected'))
  })
  let control
  if (status?.configured !== true) {
    control = <span className="text-xs text-muted-foreground">{t('settings.accountNotConfigured')}</span>
  } else if (status.authenticated) {
    control = (
      <>
        <span className="size-2 rounded-full bg-brand" />
        <span data-testid="account-signed-in">{status.username ? t('settings.accountSignedInAs', { name: status.username }) : t('settings.accountSignedIn')}</span>
        <Button variant="ghost" size="sm" onClick={() => disconnect.mutate(undefined, { onSuccess: () => void auth.refetch() })}>
          {t('settings.accountSignOut')}
        </Button>
      </>
    )
  } else {
    control = <Button onClick={signIn.open}>{t('auth.signIn')}</Button>
  }
  return (
    <SettingsCard>
      <SettingsRow>
        <SettingsRowInfo icon={<ShieldCheck className="text-brand" />}>
          <SettingsRowLabel>{t('settings.accountCard')}</SettingsRowLabel>
          <SettingsRowDescription>{t('settings.accountCardDesc')}</SettingsRowDescription>
        </SettingsRowInfo>
        <SettingsRowControl>{control}</SettingsRowControl>
      </SettingsRow>
      {signIn.state && !status?.authenticated && (
        <div className="px-4 pb-4">
          <SignInFeedback state={signIn.state} />
        </div>
      )}
    </SettingsCard>
  )
}

export default function AccountSettings() {
  const { t } = useI18n()
  return (
    <SettingsPage testId="account-settings">
      <SettingsPageHeader title={t('settings.accountTitle')} description={t('settings.accountDescription')} />
      <CloudAccountCard />
      <SettingsCard>
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>{t('settings.accountManage')}</SettingsRowLabel>
            <SettingsRowDescription>{t('settings.accountManageDesc')}</SettingsRowDescription>
          </SettingsRowInfo>
          <SettingsRowControl>
            <Button variant="secondary" size="sm" onClick={() => window.open(MANAGE_ACCOUNT_URL, '_blank', 'noopener,noreferrer')}>
              {t('settings.accountManageOn', { site: MAKER_SITE })}
            </Button>
          </SettingsRowControl>
        </SettingsRow>
      </SettingsCard>
    </SettingsPage>
  )
}
