// Applications and repository status requests (the knowledge area's data layer; the sidebar reads these).
import { useQuery } from '@tanstack/react-query'
import { apiJson } from '@/lib/api'
import { queryKeys } from '@/lib/queryKeys'

export interface Application {
  name: string
  path: string
}

export interface GitFileChange {
  path: string
  status: string
  staged?: boolean
  added_lines: number
  removed_lines: number
}

export interface GitStatus {
  initialized: boolean
  root?: string
  branch?: string
  ahead?: number
  behind?: number
  files?: GitFileChange[]
  base_branch?: string
  branch_commits?: number
  branch_files?: GitFileChange[]
}

export function useApplications() {
  return useQuery({
    queryKey: queryKeys.applications.all,
    queryFn: () => apiJson<{ applications: Application[] }>('/api/applications'),
    staleTime: 30_000,
  })
}

export function useApplicationGitStatus(name: string, enabled = true) {
  return useQuery({
    queryKey: queryKeys.applications.gitStatus(name),
    queryFn: () => apiJson<GitStatus>(`/api/applications/${encodeURIComponent(name)}/git/status`),
    enabled: enabled && name !== '',
    refetchInterval: 5_000,
  })
}

export function useRepoGitStatus(path: string, enabled = true) {
  return useQuery({
    queryKey: queryKeys.repoGit.status(path),
    queryFn: () => apiJson<GitStatus>(`/api/git/status?path=${encodeURIComponent(path)}`),
    enabled: enabled && path !== '',
    refetchInterval: 5_000,
    retry: false,
  })
}
