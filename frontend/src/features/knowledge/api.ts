// The applications and repository-status routes, their query keys and options.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'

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

export const knowledgeKeys = {
  applications: ['applications'] as const,
  application: (name: string) => ['applications', name] as const,
  applicationGitStatus: (name: string) => ['applications', name, 'git-status'] as const,
  repoGitStatus: (path: string) => ['repo-git', path, 'status'] as const,
}

export const fetchApplications = () => apiJson<{ applications: Application[] }>('/api/applications')
export const fetchApplication = (name: string) => apiJson<Application>(`/api/applications/${pathSegment(name)}`)
export const fetchApplicationGitStatus = (name: string) =>
  apiJson<GitStatus>(`/api/applications/${pathSegment(name)}/git/status`)
export const fetchRepoGitStatus = (path: string) => apiJson<GitStatus>(`/api/git/status?path=${encodeURIComponent(path)}`)

export const applicationsOptions = () =>
  queryOptions({ queryKey: knowledgeKeys.applications, queryFn: fetchApplications, staleTime: 30_000 })

export const applicationOptions = (name: string) =>
  queryOptions({ queryKey: knowledgeKeys.application(name), queryFn: () => fetchApplication(name), refetchInterval: 5_000 })

export const applicationGitStatusOptions = (name: string) =>
  queryOptions({
    queryKey: knowledgeKeys.applicationGitStatus(name),
    queryFn: () => fetchApplicationGitStatus(name),
    refetchInterval: 5_000,
  })

export const repoGitStatusOptions = (path: string) =>
  queryOptions({
    queryKey: knowledgeKeys.repoGitStatus(path),
    queryFn: () => fetchRepoGitStatus(path),
    refetchInterval: 5_000,
    retry: false,
  })
