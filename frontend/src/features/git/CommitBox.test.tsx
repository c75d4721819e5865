import { fireEvent, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { CommitBox } from './CommitBox'

const files = [
  { path: 'src/a & b.ts', status: 'modified', staged: true },
  { path: 'src/a & b.ts', status: 'modified', staged: false },
  { path: 'notes #1.md', status: 'untracked', staged: false },
]

function serve() {
  const commits: unknown[] = []
  server.use(
    http.post(`${BACKEND}/api/git/commit`, async ({ request }) => {
      commits.push(await request.json())
      return HttpResponse.json({ short_hash: 'abc1234' })
    }),
    http.post(`${BACKEND}/api/git/generate-commit-message`, () => HttpResponse.json({ message: 'Update two files' })),
  )
  renderWithApp(<CommitBox path="/repo" files={files} />)
  return commits
}

describe('CommitBox', () => {
  it('lists the files, untracked ones marked, before anything is committed', async () => {
    const commits = serve()
    fireEvent.change(screen.getByPlaceholderText('Commit message…'), { target: { value: '  Fix it  ' } })
    fireEvent.click(screen.getByRole('button', { name: 'Commit' }))
    const review = await screen.findByTestId('commit-review')
    expect([...review.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'src/a & b.ts',
      'notes #1.md(new, untracked)',
    ])
    expect(commits).toEqual([])

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByTestId('commit-review')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Commit' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Commit 2 files' }))
    await waitFor(() => expect(commits).toEqual([{ path: '/repo', message: 'Fix it' }]))
    await waitFor(() => expect((screen.getByPlaceholderText('Commit message…') as HTMLTextAreaElement).value).toBe(''))
  })

  it.each([
    ['en', 'Commit 1 file'],
    ['fr', 'Valider 1 fichier'],
  ] as const)('names a single file in the singular (%s)', async (locale, label) => {
    renderWithApp(<CommitBox path="/repo" files={[files[0]]} />, { locale })
    fireEvent.change(await screen.findByRole('textbox'), { target: { value: 'Fix' } })
    fireEvent.click(screen.getByRole('button', { name: /^(Commit|Valider)$/ }))
    expect(await screen.findByRole('button', { name: label })).toBeTruthy()
  })

  it('takes a generated message and keeps Commit disabled without one', async () => {
    serve()
    expect((screen.getByRole('button', { name: 'Commit' }) as HTMLButtonElement).disabled).toBe(true)
    fireEvent.click(screen.getByRole('button', { name: 'Generate message with AI' }))
    await waitFor(() =>
      expect((screen.getByPlaceholderText('Commit message…') as HTMLTextAreaElement).value).toBe('Update two files'),
    )
    expect((screen.getByRole('button', { name: 'Commit' }) as HTMLButtonElement).disabled).toBe(false)
  })

  it('a refused commit or message shows the error with its name, and the typed message stays', async () => {
    server.use(
      http.post(`${BACKEND}/api/git/commit`, () => HttpResponse.json({ detail: 'Nothing to commit' }, { status: 422 })),
      http.post(`${BACKEND}/api/git/generate-commit-message`, () => HttpResponse.json({ detail: 'No model is configured' }, { status: 422 })),
    )
    renderWithApp(<CommitBox path="/repo" files={[files[0]]} />)
    fireEvent.change(screen.getByPlaceholderText('Commit message…'), { target: { value: 'Fix' } })
    fireEvent.click(screen.getByRole('button', { name: 'Commit' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Commit 1 file' }))
    expect(await screen.findByText('ApiError: Nothing to commit')).toBeInTheDocument()
    fireEvent.click(screen.getByRole('button', { name: 'Generate message with AI' }))
    expect(await screen.findByText('ApiError: No model is configured')).toBeInTheDocument()
    expect((screen.getByPlaceholderText('Commit message…') as HTMLTextAreaElement).value).toBe('Fix')
  })
})
