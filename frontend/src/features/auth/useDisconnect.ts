import { useMutation, useQueryClient } from '@tanstack/react-query'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { appEvents } from '@/lib/appEvents'
import { desktopApi, isDesktopShell } from '@/lib/desktop'
import { errorText } from '@/lib/shell'
import { authKeys, disconnect } from './api'

async function clearWebviewStorage(): Promise<void> {
  if (!isDesktopShell()) return
  try {
    await desktopApi.clearWebviewStorage()
  } catch (err) {
    console.warn('clearWebviewStorage failed', err)
  }
}

/**
 * Signs out of the cloud account held by the backend. A sign-out the backend refuses (or cannot be asked
 * for) changes nothing: the backend still holds the session, so the pages keep it too, and the user is told.
 */
export function useDisconnect() {
  const { t } = useI18n()
  const client = useQueryClient()
  return useMutation({
    mutationFn: async () => {
      await disconnect()
      await clearWebviewStorage()
    },
    onSuccess: async () => {
      await client.refetchQueries({ queryKey: authKeys.status })
      await appEvents.emitAuthStatusChanged()
    },
    onError: (err) => {
      toast.error(t('auth.signOutFailed', { error: errorText(err) }))
    },
  })
}
