// Recap records as the pages read and write them, the client of the backend's /api/recap routes and the
// list's query.
import { queryOptions, useQuery } from '@tanstack/react-query'
import { backendBaseUrl } from '@/lib/api'
import { useWorkspaceId, workspaceScope } from '@/lib/workspace'

export interface RecapStatus {
  status: 'pending' | 'processing' | 'completed' | 'failed' | string
  step: string
  progress?: number
  message?: string | null
}

export interface Recap {
  id: string
  type?: string
  title?: string | null
  start?: string | null
  end?: string | null
  created_at?: string
  updated_at?: string
  notes?: string | null
  synthesis?: string | null
  description?: string | null
  participants_number?: number | null
  folder_id?: string | null
  status?: RecapStatus | null
}

export type RecapPatch = Partial<Pick<Recap, 'title' | 'notes' | 'synthesis' | 'start' | 'end' | 'folder_id'>>

/** Rejects a non-success answer with "Recap API <status>: <body>". */
async function readRecapAnswer<T>(res: Response): Promise<T> {
  if (!res.ok) {
    const body = await res.text().catch(() => '')
    throw new Error(`Recap API ${res.status}: ${body}`)
  }
  return (await res.json()) as T
}

function request<T>(path: string, init?: { method: string; body?: unknown }): Promise<T> {
  const url = `${backendBaseUrl()}/api/recap${path}`
  if (!init) return fetch(url).then((r) => readRecapAnswer<T>(r))
  return fetch(url, {
    method: init.method,
    headers: init.body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  }).then((r) => readRecapAnswer<T>(r))
}

const seg = (id: string) => encodeURIComponent(id)

export const recapApi = {
  createRecap: (body: Record<string, unknown>) => request<Recap>('/create', { method: 'POST', body }),
  listRecaps: async () => (await request<{ items?: Recap[] }>('/list')).items,
  getRecap: (id: string) => request<Recap>(`/${seg(id)}`),
  updateRecap: (id: string, patch: RecapPatch) => request<unknown>(`/${seg(id)}`, { method: 'PATCH', body: patch }),
}

export const recapKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'recap'] as const,
  list: (ws: string) => [...workspaceScope(ws), 'recap', 'list'] as const,
  detail: (ws: string, id: string | undefined) => [...workspaceScope(ws), 'recap', 'detail', id ?? 'none'] as const,
}

export const recapListOptions = (ws: string) =>
  queryOptions({ queryKey: recapKeys.list(ws), queryFn: recapApi.listRecaps, staleTime: 30_000, refetchOnWindowFocus: false })

export function useRecapList() {
  const ws = useWorkspaceId()
  return useQuery({ ...recapListOptions(ws ?? ''), enabled: ws !== undefined })
}

const isDone = (s: RecapStatus) => s.step === 'synthesis' && s.status === 'completed'
const STEP_WORDS: Record<string, string> = {
  preprocessing: 'Preparing',
  storage: 'Uploading',
  transcription: 'Transcribing',
  synthesis: 'Writing notes',
}

/** The words shown for a processing state. */
export function recapStepLabel(status: RecapStatus | null | undefined): string {
  if (!status) return 'Pending'
  if (status.status === 'failed') return 'Error'
  if (isDone(status)) return 'Done'
  const words = STEP_WORDS[status.step] ?? status.step
  if (status.status === 'pending') return `${words} · queued`
  if (status.status === 'completed') return `${words} · done`
  return words
}

export type RecapTone = 'neutral' | 'error' | 'done' | 'active'

export function recapStatusTone(status: RecapStatus | null | undefined): RecapTone {
  if (!status) return 'neutral'
  if (status.status === 'failed') return 'error'
  if (isDone(status)) return 'done'
  return status.status === 'processing' ? 'active' : 'neutral'
}
