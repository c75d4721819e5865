// Query hooks of recaps (list, starting soon, one recap followed until its processing ends, its stored
// transcript), the optimistic update, the cloud row channel and the shell's capture status.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect, useRef, useState } from 'react'
import { useCloudRowRefresh } from '@/features/auth'
import { getDesktopAPI, isDesktopShell, type CaptureStatus } from '@/lib/desktop'
import { useWorkspaceId } from '@/lib/workspace'
import { isDone, isFailed, recapApi, recapKeys, type Recap, type RecapPatch } from './api'

export const DETAIL_POLL_MS = 2000
export const CAPTURE_POLL_MS = 2000

function useScope() {
  const ws = useWorkspaceId()
  return { ws: ws ?? '', known: ws !== undefined }
}

export function useStartingSoon({ enabled = true }: { enabled?: boolean } = {}) {
  const { ws, known } = useScope()
  return useQuery({
    queryKey: recapKeys.startingSoon(ws),
    queryFn: recapApi.getStartingSoon,
    staleTime: 30_000,
    refetchInterval: 30_000,
    refetchOnWindowFocus: false,
    enabled: known && enabled,
  })
}

/** Polls every 2 s until the recap reaches a final state. */
export function nextDetailPoll(recap: Recap | undefined): number | false {
  const s = recap?.status
  if (s && (isDone(s) || isFailed(s))) return false
  return DETAIL_POLL_MS
}

export function useRecapDetail(id: string | undefined) {
  const { ws, known } = useScope()
  return useQuery({
    queryKey: recapKeys.detail(ws, id),
    queryFn: () => recapApi.getRecap(id as string),
    staleTime: 2000,
    enabled: known && !!id,
    refetchOnWindowFocus: false,
    refetchInterval: (query) => nextDetailPoll(query.state.data),
  })
}

export function useRecapRealtime(id: string | undefined) {
  const { ws } = useScope()
  useCloudRowRefresh('app_recap', id, [recapKeys.detail(ws, id), recapKeys.list(ws), recapKeys.transcript(ws, id)])
}

/** The query of a recap's stored transcript (an empty list when it cannot be read). */
export const recapTranscriptOptions = (ws: string, id: string | undefined) => ({
  queryKey: recapKeys.transcript(ws, id),
  queryFn: () =>
    recapApi.getTranscript(id as string).catch((err: unknown) => {
      console.warn('[recap-transcript] fetch not ok', err)
      return []
    }),
  staleTime: 10_000,
  retry: false,
})

/** The stored transcript, served by the backend once processing has written it. */
export function useRecapTranscript(id: string | undefined, { enabled = true }: { enabled?: boolean } = {}) {
  const { ws, known } = useScope()
  return useQuery({ ...recapTranscriptOptions(ws, id), enabled: known && !!id && enabled })
}

/** Saves part of a recap: shown at once in the detail and the list, put back when the save fails. */
export function useUpdateRecap(id: string | undefined) {
  const client = useQueryClient()
  const { ws } = useScope()
  const detailKey = recapKeys.detail(ws, id)
  const listKey = recapKeys.list(ws)
  return useMutation({
    mutationFn: (patch: RecapPatch) => (id ? recapApi.updateRecap(id, patch) : Promise.reject(new Error('Missing recap id'))),
    onMutate: async (patch) => {
      await client.cancelQueries({ queryKey: detailKey })
      await client.cancelQueries({ queryKey: listKey })
      const previous = client.getQueryData<Recap>(detailKey)
      const previousList = client.getQueryData<Recap[]>(listKey)
      if (previous) client.setQueryData<Recap>(detailKey, { ...previous, ...patch })
      if (previousList) client.setQueryData<Recap[]>(listKey, previousList.map((r) => (r.id === id ? { ...r, ...patch } : r)))
      return { previous, previousList }
    },
    onError: (_err, _patch, context) => {
      if (context?.previous) client.setQueryData(detailKey, context.previous)
      if (context?.previousList) client.setQueryData(listKey, context.previousList)
    },
    onSettled: () => {
      void client.invalidateQueries({ queryKey: detailKey })
      void client.invalidateQueries({ queryKey: listKey })
    },
  })
}

export interface ActiveCapture {
  active: boolean
  paused: boolean
  durationMs: number
  filePath: string | null
  meetingId: string | null
}

/** Whether the shell records, and records this recap when one is named; polled every 2 s. */
export function useActiveCapture(recapId?: string | null): ActiveCapture {
  const [status, setStatus] = useState<CaptureStatus | null>(null)
  const logged = useRef('')
  useEffect(() => {
    const api = getDesktopAPI()
    if (!isDesktopShell() || !api) return
    let alive = true
    const ask = () =>
      api.getCaptureStatus().then(
        (s) => {
          if (alive) setStatus(s)
        },
        (err: unknown) => console.warn('[useActiveCapture] getCaptureStatus failed', String(err)),
      )
    void ask()
    const timer = window.setInterval(() => void ask(), CAPTURE_POLL_MS)
    return () => {
      alive = false
      window.clearInterval(timer)
    }
  }, [])
  const meetingId = status?.meeting_id ?? null
  const matches = !recapId || meetingId === recapId
  const recording = !!status?.recording
  const active = recording && matches
  const paused = !!status?.paused && matches
  const line = [active, recording, matches, meetingId, recapId].join('|')
  useEffect(() => {
    if (logged.current === line) return
    logged.current = line
    console.debug('[useActiveCapture] state changed', { recapId, captureMeetingId: meetingId, recording, paused, matches, active })
  }, [line, recapId, meetingId, recording, paused, matches, active])
  return { active, paused, durationMs: status?.duration_ms ?? 0, filePath: status?.file_path ?? null, meetingId }
}
