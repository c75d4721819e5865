import { fireEvent, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { DiffPanel, dragWidth, headerTotals } from './DiffPanel'

const file = (path: string, added: number, removed: number, staged = false) => ({
  path,
  status: 'modified',
  staged,
  added_lines: added,
  removed_lines: removed,
})

function show(status: () => Record<string, unknown>) {
  server.use(http.get(`${BACKEND}/api/git/status`, () => HttpResponse.json(status())))
  return renderWithApp(<DiffPanel path="/repo" onClose={() => {}} />)
}

describe('DiffPanel', () => {
  it('limits a drag to 70 % of the window, then to at least 320 px', () => {
    const cases: [number, number, number][] = [
      [1000, 600, 400],
      [1000, 100, 700],
      [1000, 900, 320],
      [400, 0, 320],
      [400, 390, 320],
    ]
    for (const [win, x, want] of cases) expect(dragWidth(win, x), `${win}/${x}`).toBe(want)
  })

  it('totals the uncommitted files when there are any, else the branch files', () => {
    const branch = { branch_commits: 3, branch_files: [file('b', 5, 1)] }
    expect(headerTotals({ files: [file('a', 2, 3), file('c', 1, 0)], ...branch })).toEqual({ added: 3, removed: 3 })
    expect(headerTotals({ files: [], ...branch })).toEqual({ added: 5, removed: 1 })
    expect(headerTotals({ files: [], branch_commits: 0, branch_files: [file('b', 5, 1)] })).toBeNull()
  })

  it('shows the branch section against main with a disabled commit box, and the history and back stack', async () => {
    server.use(
      http.get(`${BACKEND}/api/git/log`, () =>
        HttpResponse.json([{ hash: 'abcdef0123456', short_hash: 'abcdef0', message: 'Add b', date: '2 hours ago' }]),
      ),
      http.get(`${BACKEND}/api/git/log/abcdef0123456`, () =>
        HttpResponse.json({ short_hash: 'abcdef0', message: 'Add b', author: 'Ada', date: 'today', files: [{ path: 'b', status: 'added', added_lines: 1, removed_lines: 0 }] }),
      ),
      http.get(`${BACKEND}/api/git/log/abcdef0123456/diff`, () => HttpResponse.json({ old_content: '', new_content: 'b\n' })),
    )
    show(() => ({ initialized: true, root: '/repo', branch: 'feature', files: [], branch_commits: 3, branch_files: [file('b', 5, 1)] }))
    expect(await screen.findByText('vs main · 3 commits')).toBeTruthy()
    expect(screen.getByTestId('diff-panel-totals').textContent).toBe('+5 \u22121')
    expect(screen.getByRole('button', { name: 'Commit' })).toHaveProperty('disabled', true)
    expect(screen.getByPlaceholderText('Commit message…')).toHaveProperty('disabled', true)

    fireEvent.click(screen.getByRole('tab', { name: 'History' }))
    fireEvent.click(await screen.findByText('Add b'))
    expect(await screen.findByTestId('git-commit-details')).toBeTruthy()
    expect(screen.getByTestId('diff-panel-title').textContent).toBe('abcdef0')
    fireEvent.click(screen.getByText('b'))
    expect(await screen.findByTestId('diff-body')).toBeTruthy()
    expect(screen.getByTestId('diff-panel-title').textContent).toBe('b')
    fireEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(await screen.findByTestId('git-commit-details')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(await screen.findByTestId('git-history')).toBeTruthy()
    expect(screen.getByRole('tab', { name: 'History' }).getAttribute('aria-selected')).toBe('true')
  })

  it('returns to the list when the selected file leaves the status, and shows no repository until a status answers', async () => {
    let files = [file('a.txt', 1, 0)]
    server.use(http.get(`${BACKEND}/api/git/diff`, () => HttpResponse.json({ old_content: '', new_content: 'a\n' })))
    const { client } = show(() => ({ initialized: true, root: '/repo', branch: 'main', files }))
    expect(screen.getByText('No git repository found for this conversation.')).toBeTruthy()
    fireEvent.click(await screen.findByText('a.txt'))
    expect(await screen.findByTestId('diff-panel-title')).toBeTruthy()
    files = []
    await client.invalidateQueries({ queryKey: ['repo-git', '/repo', 'status'] })
    await waitFor(() => expect(screen.getByText('Working tree clean — no changes.')).toBeTruthy())
    expect(screen.queryByTestId('diff-panel-title')).toBeNull()
  })
})
