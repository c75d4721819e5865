import { hashKey, useMutation, useQueryClient } from '@tanstack/react-query'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { appEvents } from '@/lib/appEvents'
import { desktopApi, isDesktopShell } from '@/lib/desktop'
import { errorText } from '@/lib/shell'
import { authKeys, disconnect, type AuthStatus } from './api'

const statusHash = hashKey(authKeys.status)

async function clearWebviewStorage(): Promise<void> {
  if (!isDesktopShell()) return
  try {
    await desktopApi.clearWebviewStorage()
  } catch (err) {
    console.warn('clearWebviewStorage failed', err)
  }
}

/**
 * Signs out of the cloud account held by the backend. The pages' stored data is cleared even when the
 * backend cannot be reached; the user is then told that only this computer was signed out.
 */
export function useDisconnect() {
  const { t } = useI18n()
  const client = useQueryClient()
  return useMutation({
    mutationFn: async () => {
      try {
        await disconnect()
      } catch (err) {
        await clearWebviewStorage()
        // Signed out here: the gate shows the sign-in screen (a cleared cache alone leaves it as it was),
        // and everything else read for the account goes.
        client.setQueryData<AuthStatus>(authKeys.status, { authenticated: false })
        client.removeQueries({ predicate: (q) => q.queryHash !== statusHash })
        await appEvents.emitAuthStatusChanged()
        toast.error(t('auth.signedOutLocally', { error: errorText(err) }))
        throw err
      }
      await clearWebviewStorage()
    },
    onSuccess: async () => {
      await client.refetchQueries({ queryKey: authKeys.status })
      await appEvents.emitAuthStatusChanged()
    },
  })
}
