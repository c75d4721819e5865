// Recap records as the pages read and write them, the client of the backend's /api/recap routes and the
// list's query.
import { englishTexts, type I18nValue, type TextKey } from '@/i18n/i18n'
import { queryOptions, useQuery } from '@tanstack/react-query'
import type { Context } from '@/features/contexts'
import { apiJson, pathSegment } from '@/lib/api'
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
  meeting_status?: string
  event?: RecapEvent | null
  status?: RecapStatus | null
  language?: string | null
}

export interface KeyFeature {
  label: string
  value: string
  context?: string | null
}

export interface RecapEvent {
  meeting_url?: string | null
  key_features?: KeyFeature[]
}

export interface HighlightItem {
  id: string
  kind: string
  text: string
  importance: string
  group_id: string
  parent_id: string | null
  at: unknown
  created_at: string
}

export interface HighlightGroup {
  id: string
  topic: string
  created_at: string
}

export interface LiveHighlights {
  new_items: HighlightItem[]
  new_groups: HighlightGroup[]
  refined_items: { id_to_replace: string; new_text: string; new_importance?: string }[]
  merged_groups: { new_group_id: string; group_ids_to_merge: string[]; new_topic: string }[]
  debug: unknown
}

export interface TranscriptEntry {
  text: string
  timestamp: string
  source: 'me' | 'other'
}

export interface TranscriptSegment {
  speaker: string
  start: number
  end: number
  content: string
}

export type RecapPatch = Partial<Pick<Recap, 'title' | 'notes' | 'synthesis' | 'start' | 'end' | 'folder_id'>>

function request<T>(path: string, init: { method?: string; body?: unknown; signal?: AbortSignal } = {}): Promise<T> {
  const { method = 'GET', body, signal } = init
  return apiJson<T>(`/api/recap${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body), signal })
}

const withLanguage = (body: Record<string, unknown>, language?: string | null) =>
  language ? { ...body, language } : body

export interface UploadArgs {
  recapId: string
  filePath: string
  language?: string | null
}

export interface HighlightRequest {
  recapId: string
  transcript: TranscriptEntry[]
  existingItems: HighlightItem[]
  existingGroups: HighlightGroup[]
  language?: string | null
  signal?: AbortSignal
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : [])

function highlightBody(a: HighlightRequest) {
  return withLanguage(
    {
      transcript: a.transcript.map((e) => {
        const ms = Date.parse(e.timestamp)
        return Number.isNaN(ms) ? { source: e.source, text: e.text } : { source: e.source, text: e.text, ts_ms: ms }
      }),
      existing_items: a.existingItems.map((i) => ({
        id: i.id,
        kind: i.kind,
        text: i.text,
        importance: i.importance,
        group_id: i.group_id,
        parent_id: i.parent_id ?? null,
        at: i.at ?? null,
      })),
      existing_groups: a.existingGroups.map((g) => ({ id: g.id, topic: g.topic })),
    },
    a.language,
  )
}

const seg = pathSegment

export const recapApi = {
  createRecap: (body: Record<string, unknown>) => request<Recap>('/create', { method: 'POST', body }),
  uploadRecap: ({ recapId, filePath, language }: UploadArgs) =>
    request<unknown>(`/upload/${seg(recapId)}`, { method: 'POST', body: withLanguage({ file_path: filePath }, language) }),
  async uploadRecapWithRetry(args: UploadArgs, attempts = 3): Promise<unknown> {
    for (let k = 0; ; k++) {
      try {
        return await recapApi.uploadRecap(args)
      } catch (err) {
        if (k + 1 >= attempts) throw err
        await sleep(2000 * 2 ** k)
      }
    }
  },
  synthesizeRecap: ({ recapId, template, language }: { recapId: string; template?: string; language?: string | null }) =>
    request<unknown>(`/synthesize/${seg(recapId)}`, {
      method: 'POST',
      body: withLanguage({ selected_template: template ?? '' }, language),
    }),
  listRecaps: async () => (await request<{ items?: Recap[] }>('/list')).items,
  getStartingSoon: async () => (await request<{ items?: Recap[] }>('/starting-soon')).items,
  getRecap: (id: string) => request<Recap>(`/${seg(id)}`),
  /** Discards a recap nothing was put in (refused for any other). */
  discardRecap: (id: string) => request<unknown>(`/${seg(id)}`, { method: 'DELETE' }),
  retryRecap: (id: string, options?: { language?: string | null }) =>
    request<unknown>(`/retry/${seg(id)}`, { method: 'POST', body: withLanguage({}, options?.language) }),
  updateRecap: (id: string, patch: RecapPatch) => request<unknown>(`/${seg(id)}`, { method: 'PATCH', body: patch }),
  async refreshLiveHighlights(a: HighlightRequest): Promise<LiveHighlights> {
    const answer = await request<Partial<LiveHighlights> | null>(`/${seg(a.recapId)}/live-highlights`, {
      method: 'POST',
      body: highlightBody(a),
      signal: a.signal,
    })
    return {
      new_items: list(answer?.new_items),
      new_groups: list(answer?.new_groups),
      refined_items: list(answer?.refined_items),
      merged_groups: list(answer?.merged_groups),
      debug: answer?.debug ?? null,
    }
  },
  /** Attaches a saved context to the recap's conversation; the answer lists all it now holds. */
  attachContext: (conversationId: string, contextId: string) =>
    apiJson<{ attached_contexts?: Context[] }>(`/conversations/${seg(conversationId)}/contexts/${seg(contextId)}`, { method: 'POST' }),
  updateTranscript: (id: string, segments: TranscriptSegment[]) =>
    request<unknown>(`/${seg(id)}/transcript`, { method: 'PATCH', body: { segments } }),
  getTranscript: async (id: string) => {
    const answer = await request<unknown>(`/${seg(id)}/transcript`)
    return list<TranscriptSegment>(answer).filter(
      (s) => s !== null && typeof s === 'object' && typeof s.speaker === 'string' && typeof s.content === 'string',
    )
  },
}

export const recapKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'recap'] as const,
  list: (ws: string) => [...workspaceScope(ws), 'recap', 'list'] as const,
  startingSoon: (ws: string) => [...workspaceScope(ws), 'recap', 'starting-soon'] as const,
  detail: (ws: string, id: string | undefined) => [...workspaceScope(ws), 'recap', 'detail', id ?? 'none'] as const,
  transcript: (ws: string, id: string | undefined) => [...workspaceScope(ws), 'recap', 'transcript', id ?? 'none'] as const,
}

export const recapListOptions = (ws: string) =>
  queryOptions({ queryKey: recapKeys.list(ws), queryFn: recapApi.listRecaps, staleTime: 30_000, refetchOnWindowFocus: false })

export function useRecapList() {
  const ws = useWorkspaceId()
  return useQuery({ ...recapListOptions(ws ?? ''), enabled: ws !== undefined })
}

export const isDone = (s: RecapStatus) => s.step === 'synthesis' && s.status === 'completed'
const STEP_KEYS = {
  preprocessing: 'recap.step.preprocessing',
  storage: 'recap.step.storage',
  transcription: 'recap.step.transcription',
  synthesis: 'recap.step.synthesis',
} as const satisfies Record<string, TextKey>

/** The words shown for a processing state, in the interface's language (`t` of `useI18n`). */
export function recapStepLabel(status: RecapStatus | null | undefined, t: I18nValue['t'] = englishTexts.t): string {
  if (!status) return t('recap.step.pending')
  if (status.status === 'failed') return t('recap.step.error')
  if (isDone(status)) return t('recap.step.done')
  const key = (STEP_KEYS as Record<string, TextKey | undefined>)[status.step]
  const words = key ? t(key) : status.step
  if (status.status === 'pending') return t('recap.step.queued', { step: words })
  if (status.status === 'completed') return t('recap.step.stepDone', { step: words })
  return words
}

export const isFailed = (s: RecapStatus | null | undefined) => !!s && s.status === 'failed'
export const isInProgress = (s: RecapStatus | null | undefined) => !!s && !isDone(s) && !isFailed(s)

export type RecapTone = 'neutral' | 'error' | 'done' | 'active'

export function recapStatusTone(status: RecapStatus | null | undefined): RecapTone {
  if (!status) return 'neutral'
  if (status.status === 'failed') return 'error'
  if (isDone(status)) return 'done'
  return status.status === 'processing' ? 'active' : 'neutral'
}
