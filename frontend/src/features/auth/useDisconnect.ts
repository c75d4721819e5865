import { useMutation, useQueryClient } from '@tanstack/react-query'
import { toast } from 'sonner'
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
 * Signs out of the cloud account held by the backend. The pages' stored data is cleared even when the
 * backend cannot be reached; the user is then told that only this computer was signed out.
 */
export function useDisconnect() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: async () => {
      try {
        await disconnect()
      } catch (err) {
        await clearWebviewStorage()
        client.clear()
        await appEvents.emitAuthStatusChanged()
        toast.error(`Signed out on this computer only: the backend could not be reached (${errorText(err)}).`)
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
