// The streamed unified search (one server-sent event per tier), its merge of hits, and the plain search of
// the computer's files.
import { queryOptions, useQuery } from '@tanstack/react-query'
import { useEffect, useState } from 'react'
import { apiJson, backendBaseUrl, backendReady } from '@/lib/api'

export interface DocumentHit {
  path?: string
  id?: string
  name?: string
  filename?: string
  title?: string
  parent?: string
  extension?: string
  file_type?: string
  size?: number
  modified?: string
  score?: number
  source?: string
  snippet?: string
  chunk_content?: string
  summary?: string
  account_slug?: string
}

export interface SearchTier {
  tier: string
  results?: DocumentHit[]
  note?: string
}

export type TierFlags = Record<string, boolean>

export const emptyTierFlags = (): TierFlags => ({
  title: false,
  fts: false,
  semantic: false,
  vision_semantic: false,
  system: false,
})

/** First record of a file wins (key: path, else id); then a stable sort by score, a missing score last. */
export function mergeHits(hits: DocumentHit[]): DocumentHit[] {
  const seen = new Set<string>()
  const kept: DocumentHit[] = []
  for (const hit of hits) {
    const key = hit.path ? `p:${hit.path}` : hit.id ? `i:${hit.id}` : null
    if (key !== null) {
      if (seen.has(key)) continue
      seen.add(key)
    }
    kept.push(hit)
  }
  // Highest score first; a hit without a score compares equal to any other, so nothing passes it and it passes
  // nothing (a stable insertion sort, the same in every engine; the list is at most a few hundred hits).
  const score = (h: DocumentHit) => (typeof h.score === 'number' && !Number.isNaN(h.score) ? h.score : null)
  for (let i = 1; i < kept.length; i++) {
    const hit = kept[i]!
    const s = score(hit)
    let j = i
    while (j > 0 && s !== null) {
      const before = score(kept[j - 1]!)
      if (before === null || before >= s) break
      kept[j] = kept[j - 1]!
      j--
    }
    kept[j] = hit
  }
  return kept
}

export interface StreamEvent {
  event: string
  data: unknown
}

/**
 * Reads a server-sent event stream chunk by chunk: bytes decoded as UTF-8 across chunk ends, lines split at
 * line feeds, an "event: " line names the next "data: " line, whose JSON is handed out once.
 */
export function createEventReader() {
  const decoder = new TextDecoder('utf-8')
  let buffer = ''
  let pending: string | null = null
  const lines = (text: string): StreamEvent[] => {
    buffer += text
    const parts = buffer.split('\n')
    buffer = parts.pop() ?? ''
    const out: StreamEvent[] = []
    for (const line of parts) {
      if (line.startsWith('event: ')) {
        pending = line.slice(7).trim()
      } else if (line.startsWith('data: ') && pending !== null) {
        const name = pending
        pending = null
        try {
          out.push({ event: name, data: JSON.parse(line.slice(6)) })
        } catch {
          // not JSON: skipped
        }
      }
    }
    return out
  }
  return {
    push: (chunk: Uint8Array): StreamEvent[] => lines(decoder.decode(chunk, { stream: true })),
    end: (): StreamEvent[] => lines(decoder.decode()),
  }
}

export interface UnifiedSearchState {
  results: DocumentHit[]
  tiers: TierFlags
  isSearching: boolean
  total: number
  /** The request failed (an error status, no body or a network failure); hits received so far stay. */
  failed: boolean
}

const idle = (): UnifiedSearchState => ({ results: [], tiers: emptyTierFlags(), isSearching: false, total: 0, failed: false })

export function applyStreamEvent(state: UnifiedSearchState, ev: StreamEvent): UnifiedSearchState {
  if (ev.event === 'tier' && ev.data && typeof ev.data === 'object') {
    const tier = ev.data as SearchTier
    if (typeof tier.tier !== 'string') return state
    const results = Array.isArray(tier.results) ? tier.results : []
    return { ...state, results: mergeHits([...state.results, ...results]), tiers: { ...state.tiers, [tier.tier]: true } }
  }
  if (ev.event === 'done' && ev.data && typeof ev.data === 'object') {
    const total = (ev.data as { total?: unknown }).total
    return { ...state, total: typeof total === 'number' && total ? total : 0 }
  }
  return state
}

export function unifiedSearchAddress(query: string, limit: number): string {
  return `${backendBaseUrl()}/api/documents/unified-search?q=${encodeURIComponent(query)}&limit=${limit}`
}

export function useUnifiedSearch(query: string, enabled: boolean, limit = 30): UnifiedSearchState {
  const [state, setState] = useState<UnifiedSearchState>(idle)
  const active = enabled && query.length >= 2
  useEffect(() => {
    if (!active) {
      setState(idle())
      return
    }
    const controller = new AbortController()
    setState({ ...idle(), isSearching: true })
    const apply = (events: StreamEvent[]) => {
      if (events.length && !controller.signal.aborted) setState((s) => events.reduce(applyStreamEvent, s))
    }
    const run = async () => {
      try {
        await backendReady
        if (controller.signal.aborted) return
        const res = await fetch(unifiedSearchAddress(query, limit), { signal: controller.signal })
        if (!res.ok || !res.body) {
          setState((s) => ({ ...s, isSearching: false, failed: true }))
          return
        }
        const reader = res.body.getReader()
        const events = createEventReader()
        for (;;) {
          const { done, value } = await reader.read()
          if (done) break
          apply(events.push(value))
        }
        if (!controller.signal.aborted) setState((s) => ({ ...s, isSearching: false }))
      } catch (err) {
        if (controller.signal.aborted || (err instanceof DOMException && err.name === 'AbortError')) return
        setState((s) => ({ ...s, isSearching: false, failed: true }))
      }
    }
    void run()
    return () => controller.abort()
  }, [active, query, limit])
  return state
}

export interface SystemSearchResult {
  hits: DocumentHit[]
  truncated: boolean
}

export const documentsKeys = {
  systemSearch: (q: string) => ['documents', 'system-search', q] as const,
  thumbnail: (path: string, size: number) => ['documents', 'thumbnail', path, size] as const,
  indexStatus: ['documents', 'index-status'] as const,
}

export const systemSearchOptions = (query: string, enabled: boolean) =>
  queryOptions({
    queryKey: documentsKeys.systemSearch(query),
    queryFn: () => apiJson<SystemSearchResult>(`/api/documents/search?q=${encodeURIComponent(query)}&limit=50`),
    enabled: enabled && query.length >= 2,
    staleTime: 30_000,
  })

export function useSystemSearch(query: string, enabled: boolean) {
  return useQuery(systemSearchOptions(query, enabled))
}
