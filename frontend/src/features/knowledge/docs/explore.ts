// Files and folders under the backend's named roots: records, query keys and the hooks that list, preview
// and change them.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'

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
const rootSegment = pathSegment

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

/** Folders (and, when asked, files) under an absolute path; "" lists the backend's starting folder. */
export const browseFsOptions = (path: string, enabled = true) =>
  queryOptions({
    queryKey: exploreKeys.browseFs(path),
    queryFn: () => apiJson<ExploreListing>(`/explore/browse-fs?path=${encodeURIComponent(path)}`),
    enabled,
  })
export const useBrowseFs = (path: string, enabled = true) => useQuery(browseFsOptions(path, enabled))

export interface CreateFolderBody {
  parent_path: string
  name: string
}

/** Creates a folder under an absolute path; refreshes only that folder's listing. */
export function useCreateFolder() {
  const qc = useQueryClient()
  return useMutation({
    mutationFn: (body: CreateFolderBody) =>
      apiJson<{ path: string }>('/explore/create-folder', { method: 'POST', body: JSON.stringify(body) }),
    onSuccess: (_data, body) => qc.invalidateQueries({ queryKey: exploreKeys.browseFs(body.parent_path) }),
  })
}

export interface DeploymentStatus {
  github_configured: boolean
  vercel_configured: boolean
  github: { has_remote: boolean; remote_slug: string; github_url: string; default_branch: string } | null
  vercel: { has_deployment: boolean; latest_state: string; latest_url: string } | null
}

export interface PublishResult {
  success: boolean
  /** Why a push or deploy did not happen, when the backend says. */
  error?: string
}

const projectPath = (name: string) => `/explore/projects/${pathSegment(name)}`

export const useDeploymentStatus = (projectName: string) =>
  useQuery({
    queryKey: exploreKeys.deploymentStatus(projectName),
    queryFn: () => apiJson<DeploymentStatus>(`${projectPath(projectName)}/status`),
    staleTime: 30_000,
  })

function usePublish<B>(projectName: string, action: string) {
  const qc = useQueryClient()
  return useMutation({
    mutationFn: (body: B) =>
      apiJson<PublishResult>(`${projectPath(projectName)}/${action}`, { method: 'POST', body: JSON.stringify(body) }),
    onSuccess: () => qc.invalidateQueries({ queryKey: exploreKeys.deploymentStatus(projectName) }),
  })
}

export const useGithubPush = (projectName: string) => usePublish<{ message: string }>(projectName, 'github-push')
export const useVercelDeploy = (projectName: string) => usePublish<{ production: boolean }>(projectName, 'vercel-deploy')
