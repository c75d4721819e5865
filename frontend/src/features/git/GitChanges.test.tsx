import { fireEvent, screen } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { GitChanges } from './GitChanges'

describe('GitChanges', () => {
  it('lists changes and opens a file diff with the file name percent-encoded intact', async () => {
    const asked: string[] = []
    server.use(
      http.get(`${BACKEND}/api/git/status`, () =>
        HttpResponse.json({
          initialized: true,
          files: [{ path: 'a & #b.txt', status: 'modified', staged: false, added_lines: 1, removed_lines: 1 }],
        }),
      ),
      http.get(`${BACKEND}/api/git/diff`, ({ request }) => {
        const url = new URL(request.url)
        asked.push(`${url.searchParams.get('path')}|${url.searchParams.get('file')}|${url.searchParams.get('against')}`)
        return HttpResponse.json({ old_content: 'x\n', new_content: 'y\n' })
      }),
    )
    renderWithApp(<GitChanges path="/my repo & co" />)
    fireEvent.click(await screen.findByText('a & #b.txt'))
    const body = await screen.findByTestId('diff-body')
    expect(body.textContent).toContain('+y')
    expect(asked).toEqual(['/my repo & co|a & #b.txt|worktree'])
    fireEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(await screen.findByRole('button', { name: 'Commit' })).toBeTruthy()
  })

  it('shows a clean tree', async () => {
    server.use(http.get(`${BACKEND}/api/git/status`, () => HttpResponse.json({ initialized: true, files: [] })))
    renderWithApp(<GitChanges path="/r" />)
    expect(await screen.findByText('Working tree clean — no changes.')).toBeTruthy()
  })
})
