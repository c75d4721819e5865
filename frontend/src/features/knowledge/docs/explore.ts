// Files and folders under the backend's named roots: records, query keys and the hooks that list, preview
// and change them.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiJson } from '@/lib/api'

export type RootName = 'workspace' | 'projects' | 'slides'

export interface ExploreEntry {
  name: string
  path: string
  is_dir: boolean
  extension?: string
  size?: number
  modified?: string
}

export interface Breadcrumb {
  path: string
  label: string
}

export interface ExploreListing {
  root?: string
  path?: string
  entries: ExploreEntry[]
  breadcrumbs?: Breadcrumb[]
}

export interface FilePreview {
  name: string
  content: string
  size: number
  mime_type: string
}

export interface Project {
  name: string
  path: string
  framework: string
  project_type: string
  file_count: number
  size: number
  modified?: string
}

export interface ExploreRoots {
  projects: Project[]
  slides: ExploreEntry[]
}

export const exploreKeys = {
  roots: ['explore', 'roots'] as const,
  browse: (root: string, path: string) => ['explore', 'browse', root, path] as const,
  browseByRoot: (root: string) => ['explore', 'browse', root] as const,
  browseFs: (path: string) => ['explore', 'browse-fs', path] as const,
  preview: (root: string, path: string) => ['explore', 'preview', root, path] as const,
  deploymentStatus: (name: string) => ['explore', 'deployment-status', name] as const,
}

/** A root name goes into the path encoded, so a name can never add path segments. */
const rootSegment = (root: string) => encodeURIComponent(root)

export const exploreRootsOptions = () =>
  queryOptions({ queryKey: exploreKeys.roots, queryFn: () => apiJson<ExploreRoots>('/explore/roots') })

export const exploreBrowseOptions = (root: string, path: string, enabled = true) =>
  queryOptions({
    queryKey: exploreKeys.browse(root, path),
    queryFn: () => apiJson<ExploreListing>(`/explore/browse/${rootSegment(root)}?path=${encodeURIComponent(path)}`),
    enabled,
  })

export const explorePreviewOptions = (root: string, path: string, enabled = false) =>
  queryOptions({
    queryKey: exploreKeys.preview(root, path),
    queryFn: () => apiJson<FilePreview>(`/explore/preview/${rootSegment(root)}?path=${encodeURIComponent(path)}`),
    enabled,
  })

export const useExploreRoots = () => useQuery(exploreRootsOptions())
export const useExploreBrowse = (root: string, path: string, enabled = true) =>
  useQuery(exploreBrowseOptions(root, path, enabled))
export const useExplorePreview = (root: string, path: string, enabled = false) =>
  useQuery(explorePreviewOptions(root, path, enabled))

export interface CreateFolderInRootBody {
  root: string
  parent_path: string
  name: string
}
export interface RenameBody {
  root: string
  path: string
  new_name: string
}
export interface MoveBody {
  root: string
  path: string
  dest_dir: string
}
export interface DeleteBody {
  root: string
  path: string
}

/** A POST of the caller's body that refreshes the roots and every listing of the body's root. */
function useRootMutation<B extends { root: string }>(path: string) {
  const qc = useQueryClient()
  return useMutation({
    mutationFn: (body: B) => apiJson<unknown>(path, { method: 'POST', body: JSON.stringify(body) }),
    onSuccess: (_data, body) =>
      Promise.all([
        qc.invalidateQueries({ queryKey: exploreKeys.roots }),
        qc.invalidateQueries({ queryKey: exploreKeys.browseByRoot(body.root) }),
      ]),
  })
}

export const useCreateFolderInRoot = () => useRootMutation<CreateFolderInRootBody>('/explore/create-folder-in-root')
export const useRenameEntry = () => useRootMutation<RenameBody>('/explore/rename')
export const useMoveEntry = () => useRootMutation<MoveBody>('/explore/move')
export const useDeleteEntry = () => useRootMutation<DeleteBody>('/explore/delete')
