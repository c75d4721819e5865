import { act, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { renderHookWithApp, testQueryClient } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { useCommitChanges, useRepoGitCommit, useRepoGitDiff, useRepoGitLog } from './api'

describe('repository hooks', () => {
  it('a commit refetches the status and the log with its commit details, not the uncommitted diffs', async () => {
    const asked: string[] = []
    const note = (name: string) => () => {
      asked.push(name)
      return HttpResponse.json(name === 'log' ? [] : {})
    }
    server.use(
      http.get(`${BACKEND}/api/git/log`, note('log')),
      http.get(`${BACKEND}/api/git/log/abc1234`, note('detail')),
      http.get(`${BACKEND}/api/git/diff`, note('diff')),
      http.post(`${BACKEND}/api/git/commit`, () => HttpResponse.json({ short_hash: 'def5678' })),
    )
    const client = testQueryClient()
    const { result } = renderHookWithApp(
      () => ({
        log: useRepoGitLog('/r #1'),
        detail: useRepoGitCommit('/r #1', 'abc1234'),
        diff: useRepoGitDiff('/r #1', 'a.txt'),
        commit: useCommitChanges('/r #1'),
      }),
      { client },
    )
    await waitFor(() => expect([...asked].sort()).toEqual(['detail', 'diff', 'log']))
    await act(() => result.current.commit.mutateAsync('msg'))
    await waitFor(() => expect([...asked].sort()).toEqual(['detail', 'detail', 'diff', 'log', 'log']))
  })
})
