import { useMutation, useQueryClient } from '@tanstack/react-query'
import { apiJson } from '@/lib/api'
import { appEvents } from '@/lib/appEvents'
import { desktopApi, isDesktopShell } from '@/lib/desktop'
import { queryKeys } from '@/lib/queryKeys'

/** Signs out of the cloud account held by the backend. */
export function useDisconnect() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: async () => {
      await apiJson('/api/orvik/disconnect', { method: 'POST' })
      if (isDesktopShell()) {
        try {
          await desktopApi.clearWebviewStorage()
        } catch (err) {
          console.warn('clearWebviewStorage failed', err)
        }
      }
    },
    onSuccess: async () => {
      await client.refetchQueries({ queryKey: queryKeys.auth.status })
      await appEvents.emitAuthStatusChanged()
    },
  })
}
