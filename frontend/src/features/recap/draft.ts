// A recap made by "New recap" and left as it came goes again when the user leaves its page, so no empty
// "Untitled meeting" stays behind that the user never made. The stand-in refuses to discard one that holds
// anything; a recording started for it (here or from another window) keeps it too.
import { useQueryClient } from '@tanstack/react-query'
import { useEffect, useRef } from 'react'
import { useLocation } from 'react-router'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'
import { useWorkspaceId } from '@/lib/workspace'
import { recapApi, recapKeys } from './api'

const started = new Set<string>()

/** A recording was asked for this recap: it is no longer a draft to discard. */
export function markRecapStarted(id: string): void {
  started.add(id)
}

/** The navigation state of a recap page opened right after "New recap" made the recap. */
export const newRecapState = (id: string) => ({ newRecap: id })

async function discardIfIdle(id: string): Promise<boolean> {
  const api = getDesktopAPI()
  if (api && isDesktopShell()) {
    const status = await api.getCaptureStatus().catch(() => null)
    if (!status || (status.recording && status.meeting_id === id)) return false
  }
  if (started.has(id)) return false
  return recapApi.discardRecap(id).then(
    () => true,
    () => false,
  )
}

/** On leaving the page of a recap opened right after "New recap": discards it while `isBlank` holds. */
export function useDiscardUntouchedRecap(id: string, isBlank: () => boolean): void {
  const location = useLocation()
  // kept once seen: a later change of the address's state does not end the page's visit
  const freshFor = useRef<string | null>(null)
  if ((location.state as { newRecap?: unknown } | null)?.newRecap === id) freshFor.current = id
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const blank = useRef(isBlank)
  useEffect(() => {
    blank.current = isBlank
  })
  useEffect(() => {
    if (freshFor.current !== id) return
    return () => {
      if (started.has(id) || !blank.current()) return
      void discardIfIdle(id).then((gone) => {
        if (!gone) return
        client.removeQueries({ queryKey: recapKeys.detail(ws, id) })
        void client.invalidateQueries({ queryKey: recapKeys.list(ws) })
      })
    }
  }, [id, client, ws])
}
