// The backend's indexing status, polled once a second while a phase runs.
import { queryOptions, useQuery } from '@tanstack/react-query'
import { apiJson } from '@/lib/api'
import { documentsKeys } from './search'

export interface IndexStatus {
  phase?: string
  phase_started_at?: number
  total?: number
  done?: number
  current_file?: string
  last_completed?: string
  indexed_count?: number
  described_count?: number
  failed_count?: number
}

export const ACTIVE_PHASES = ['scanning', 'describing_images', 'embedding_backfill'] as const
export type ActivePhase = (typeof ACTIVE_PHASES)[number]
export const isActivePhase = (phase: string | undefined): phase is ActivePhase =>
  (ACTIVE_PHASES as readonly string[]).includes(phase ?? '')
export const isRestPhase = (phase: string | undefined) => phase === 'watching' || phase === 'idle'

export function indexPollInterval(data: IndexStatus | undefined): number | false {
  const phase = data?.phase
  if (!phase || isRestPhase(phase)) return false
  return 1000
}

export const indexStatusOptions = () =>
  queryOptions({
    queryKey: documentsKeys.indexStatus,
    queryFn: () => apiJson<IndexStatus>('/api/documents/index-status'),
    staleTime: 0,
    refetchInterval: (query) => indexPollInterval(query.state.data),
    refetchIntervalInBackground: false,
  })

export const useIndexStatus = () => useQuery(indexStatusOptions())

/** The percentage of a phase's progress, or null when it has no total. */
export function progressPercent(status: IndexStatus): number | null {
  const total = status.total ?? 0
  if (!(total > 0)) return null
  return Math.min(100, Math.round(((status.done ?? 0) / total) * 100))
}
