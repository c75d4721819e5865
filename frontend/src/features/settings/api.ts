// Requests of the settings area: the workspace folder and the folder chooser's listings.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiJson } from '@/lib/api'

export interface WorkspaceInfo {
  path?: string
  exists: boolean
  item_count: number
}

export interface WorkspaceMoveResult {
  success: boolean
  copied_items?: number
  error?: string
}

export interface Breadcrumb {
  path: string
  label: string
}

export interface FolderEntry {
  name: string
  path: string
  is_dir?: boolean
}

export interface FolderListing {
  path?: string
  breadcrumbs?: Breadcrumb[]
  entries: FolderEntry[]
}

export const settingsAreaKeys = {
  browseFs: (path: string) => ['explore', 'browse-fs', path] as const,
}

/** Copying a large workspace takes a while. */
const MOVE_TIMEOUT_MS = 10 * 60_000

const post = (body: unknown) => ({ method: 'POST', body: JSON.stringify(body) })

export const fetchWorkspaceInfo = () => apiJson<WorkspaceInfo>('/workspace/info')
export const moveWorkspace = (newPath: string, copyContent: boolean) =>
  apiJson<WorkspaceMoveResult>('/workspace/move', post({ new_path: newPath, copy_content: copyContent }), MOVE_TIMEOUT_MS)
export const fetchFolderListing = (path: string) => apiJson<FolderListing>(`/explore/browse-fs?path=${encodeURIComponent(path)}`)
export const createFolder = (parentPath: string, name: string) =>
  apiJson<{ path: string }>('/explore/create-folder', post({ parent_path: parentPath, name }))

export const browseFsOptions = (path: string, enabled = true) =>
  queryOptions({ queryKey: settingsAreaKeys.browseFs(path), queryFn: () => fetchFolderListing(path), enabled })

export const useBrowseFs = (path: string, enabled = true) => useQuery(browseFsOptions(path, enabled))

export function useCreateFolder() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: ({ parent_path, name }: { parent_path: string; name: string }) => createFolder(parent_path, name),
    onSuccess: (_res, body) => client.invalidateQueries({ queryKey: settingsAreaKeys.browseFs(body.parent_path) }),
  })
}
