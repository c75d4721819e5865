// A recap made by "New recap" and left as it came goes again when the user leaves its page, so no empty
// "Untitled meeting" stays behind that the user never made; so does one whose page the user never saw,
// having left while it was made or while its page loaded. The stand-in refuses to discard one that holds
// anything; a recording started for it (here or from another window) keeps it too.
import { useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'
import { paths } from '@/lib/routes'
import { useWorkspaceId } from '@/lib/workspace'
import { recapApi, recapKeys } from './api'

const started = new Set<string>()
// New recaps whose page has shown: from then on, the page discards them.
const shown = new Set<string>()

/** A recording was asked for this recap: it is no longer a draft to discard. */
export function markRecapStarted(id: string): void {
  started.add(id)
}

/** The navigation state of a recap page opened right after "New recap" made the recap. */
const newRecapState = (id: string) => ({ newRecap: id })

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

function useDiscardDraft(): (id: string) => void {
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  return useCallback(
    (id: string) =>
      void discardIfIdle(id).then((gone) => {
        if (!gone) return
        client.removeQueries({ queryKey: recapKeys.detail(ws, id) })
        void client.invalidateQueries({ queryKey: recapKeys.list(ws) })
      }),
    [client, ws],
  )
}

/**
 * "New recap": makes a recap with `body` and opens its page. The page that makes it discards it when the
 * user leaves before the recap's page showed, or before the recap was even made (without opening it then).
 */
export function useNewRecap(): (body: Record<string, unknown>) => void {
  const navigate = useNavigate()
  const discard = useDiscardDraft()
  const here = useRef(false)
  const opened = useRef(new Set<string>())
  useEffect(() => {
    here.current = true
    const mine = opened.current
    return () => {
      here.current = false
      // The recap's page, when it is what replaces this one, has claimed its recap already (in a layout
      // effect of the same commit); the address check keeps a page still loading from losing its recap.
      for (const id of mine) {
        if (!shown.has(id) && window.location.pathname !== paths.recapDetail(id)) discard(id)
        shown.delete(id)
      }
      mine.clear()
    }
  }, [discard])
  return useCallback(
    (body: Record<string, unknown>) => {
      recapApi.createRecap(body).then(
        (r) => {
          if (!here.current) return discard(r.id)
          opened.current.add(r.id)
          navigate(paths.recapDetail(r.id), { state: newRecapState(r.id) })
        },
        () => {},
      )
    },
    [navigate, discard],
  )
}

/** On leaving the page of a recap opened right after "New recap": discards it while `isBlank` holds. */
export function useDiscardUntouchedRecap(id: string, isBlank: () => boolean): void {
  const location = useLocation()
  // kept once seen: a later change of the address's state does not end the page's visit
  const freshFor = useRef<string | null>(null)
  if ((location.state as { newRecap?: unknown } | null)?.newRecap === id) freshFor.current = id
  const discard = useDiscardDraft()
  const blank = useRef(isBlank)
  useEffect(() => {
    blank.current = isBlank
  })
  useLayoutEffect(() => {
    if (freshFor.current === id) shown.add(id)
  }, [id])
  useEffect(() => {
    if (freshFor.current !== id) return
    return () => {
      if (!started.has(id) && blank.current()) discard(id)
    }
  }, [id, discard])
}
