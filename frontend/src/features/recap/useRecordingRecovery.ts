// Mounted once by the main window: a recording the shell was making when the app stopped (a crash, a kill)
// was never stopped, so nothing sent it to processing. Once per start, each such recap is sent as it
// stands; the work loads after the first paint.
import { useQueryClient } from '@tanstack/react-query'
import { useEffect, useRef } from 'react'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'
import { useWorkspaceId } from '@/lib/workspace'

export function useRecordingRecovery(): void {
  const client = useQueryClient()
  const ws = useWorkspaceId()
  const checked = useRef(false)
  useEffect(() => {
    const api = getDesktopAPI()
    if (!isDesktopShell() || !api || ws === undefined || checked.current) return
    checked.current = true
    void import('./recoverRecordings').then((m) => m.recoverRecordings(client, ws, api))
  }, [client, ws])
}
