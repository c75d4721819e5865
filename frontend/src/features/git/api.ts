// Repository requests of the git panel: commit and a proposed commit message.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'

export const repoGitKeys = {
  status: (path: string) => ['repo-git', path, 'status'] as const,
  log: (path: string) => ['repo-git', path, 'log'] as const,
}

const post = (body: unknown): RequestInit => ({ method: 'POST', body: JSON.stringify(body) })

export function useCommitChanges(path: string) {
  const client = useQueryClient()
  return useMutation({
    mutationFn: (message: string) => apiJson<{ short_hash: string }>('/api/git/commit', post({ path, message })),
    retry: false,
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: repoGitKeys.status(path) }),
        client.invalidateQueries({ queryKey: repoGitKeys.log(path) }),
      ]),
  })
}

export function useGenerateCommitMessage(path: string) {
  return useMutation({
    mutationFn: () => apiJson<{ message: string }>('/api/git/generate-commit-message', post({ path }), 60_000),
    retry: false,
  })
}

export interface FileDiffAnswer {
  old_content?: string
  new_content?: string
  too_large?: boolean
}

export const repoGitDiffOptions = (path: string, file: string, against = 'worktree') =>
  queryOptions({
    queryKey: ['repo-git', path, 'diff', `${against}:${file}`] as const,
    queryFn: () =>
      apiJson<FileDiffAnswer>(
        `/api/git/diff?path=${encodeURIComponent(path)}&file=${encodeURIComponent(file)}&against=${against}`,
      ),
    staleTime: 3_000,
    retry: false,
  })

export const useRepoGitDiff = (path: string, file: string, against = 'worktree') =>
  useQuery({ ...repoGitDiffOptions(path, file, against), enabled: path !== '' && file !== '' })

export interface GitCommit {
  hash: string
  short_hash: string
  message: string
  date: string
}

export interface GitCommitDetail {
  short_hash: string
  message: string
  author: string
  date: string
  files: { path: string; status: string; added_lines: number; removed_lines: number }[]
}

const q = (path: string) => `path=${encodeURIComponent(path)}`

export const useRepoGitLog = (path: string) =>
  useQuery({
    queryKey: repoGitKeys.log(path),
    queryFn: () => apiJson<GitCommit[]>(`/api/git/log?${q(path)}`),
    staleTime: 5_000,
    retry: false,
    enabled: path !== '',
  })

export const useRepoGitCommit = (path: string, hash: string) =>
  useQuery({
    queryKey: [...repoGitKeys.log(path), hash] as const,
    queryFn: () => apiJson<GitCommitDetail>(`/api/git/log/${pathSegment(hash)}?${q(path)}`),
    staleTime: Infinity,
    retry: false,
    enabled: path !== '' && hash !== '',
  })

export const useRepoGitCommitDiff = (path: string, hash: string, file: string) =>
  useQuery({
    queryKey: [...repoGitKeys.log(path), hash, file] as const,
    queryFn: () =>
      apiJson<FileDiffAnswer>(`/api/git/log/${pathSegment(hash)}/diff?${q(path)}&file=${encodeURIComponent(file)}`),
    staleTime: Infinity,
    retry: false,
    enabled: path !== '' && hash !== '' && file !== '',
  })
