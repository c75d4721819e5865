// The user's cloud documents through the local backend: search, paged list, upload, and links that open a
// document in the cloud web application.
import { queryOptions, useInfiniteQuery, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiForm, apiJson, webAppUrl } from '@/lib/api'
import { invoke, isDesktopShell } from '@/lib/shell'
import { useWorkspaceId, workspaceScope } from '@/lib/workspace'

export interface CloudDocument {
  id: string
  title?: string
  filename?: string
  file_type?: string
  size?: number
  updated_at?: string
}

export interface CloudDocsPage {
  files: CloudDocument[]
  total_count: number | null
  connected?: boolean
}

export const CLOUD_PAGE_SIZE = 14

/** Keys of one workspace's cloud documents: a switch of organisation leaves the previous one's behind. */
export const cloudDocsKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'orvik-docs'] as const,
  search: (ws: string, q: string) => [...workspaceScope(ws), 'orvik-docs', 'search', q] as const,
  infinite: (ws: string, q: string) => [...workspaceScope(ws), 'orvik-docs', 'infinite', q] as const,
}

const params = (fields: Record<string, string | number>, search: string) => {
  const p = new URLSearchParams()
  for (const [k, v] of Object.entries(fields)) p.set(k, String(v))
  if (search) p.set('search', search)
  return p.toString()
}

export const cloudDocsOptions = (ws: string, search: string, enabled: boolean) =>
  queryOptions({
    queryKey: cloudDocsKeys.search(ws, search),
    queryFn: () => apiJson<CloudDocsPage>(`/api/orvik/docs/?${params({ limit: 50 }, search)}`),
    enabled,
    staleTime: 30_000,
  })

export function useCloudDocs(search: string, enabled: boolean) {
  const ws = useWorkspaceId()
  return useQuery(cloudDocsOptions(ws ?? '', search, enabled && ws !== undefined))
}

/** The index of the next page, or undefined when paging is over. */
export function nextCloudPage(pages: CloudDocsPage[]): number | undefined {
  const last = pages[pages.length - 1]
  if (!last) return 0
  const n = pages.length
  if (last.total_count != null && n * CLOUD_PAGE_SIZE < last.total_count) return n
  if (last.files.length === CLOUD_PAGE_SIZE) return n
  return undefined
}

export function useCloudDocsInfinite(search: string, enabled: boolean) {
  const ws = useWorkspaceId()
  const q = useInfiniteQuery({
    queryKey: cloudDocsKeys.infinite(ws ?? '', search),
    queryFn: ({ pageParam }) =>
      apiJson<CloudDocsPage>(
        `/api/orvik/docs/?${params({ limit: CLOUD_PAGE_SIZE, offset: pageParam * CLOUD_PAGE_SIZE }, search)}`,
      ),
    initialPageParam: 0,
    getNextPageParam: (_last, pages) => nextCloudPage(pages),
    enabled: enabled && ws !== undefined,
    staleTime: 30_000,
  })
  const first = q.data?.pages[0]
  return {
    docs: q.data?.pages.flatMap((p) => p.files) ?? [],
    totalCount: first?.total_count ?? null,
    connected: first?.connected ?? true,
    fetchNextPage: q.fetchNextPage,
    hasNextPage: q.hasNextPage ?? false,
    isFetchingNextPage: q.isFetchingNextPage,
    isLoading: q.isLoading,
  }
}

export type UploadArgument = FormData | { file_path: string }

export function useUploadToCloud() {
  const qc = useQueryClient()
  const ws = useWorkspaceId()
  return useMutation({
    mutationFn: (arg: UploadArgument) =>
      arg instanceof FormData
        ? apiForm<{ file_id?: string }>('/api/orvik/docs/upload', arg)
        : apiJson<{ file_id?: string }>(
            '/api/orvik/docs/upload-local',
            { method: 'POST', body: JSON.stringify(arg) },
            120_000,
          ),
    onSuccess: () => qc.invalidateQueries({ queryKey: cloudDocsKeys.all(ws ?? '') }),
  })
}

/** Opens an address with the system's default handler, else in a new browser window. */
export async function openExternal(address: string): Promise<void> {
  try {
    if (!isDesktopShell()) throw new Error('outside the desktop shell')
    await invoke('plugin:shell|open', { path: address })
  } catch {
    window.open(address, '_blank', 'noopener,noreferrer')
  }
}

export function cloudDocumentAddress(id: string, slug?: string): string {
  return `${webAppUrl()}/home/${encodeURIComponent(slug || 'user')}/app/docs/id/${encodeURIComponent(id)}`
}

export function openCloudDocument(id: string | undefined, slug = 'user'): void {
  if (!id) return
  void openExternal(cloudDocumentAddress(id, slug))
}
