import { screen } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { WorkspaceIdProvider } from '@/lib/workspace'
import { BACKEND, server } from '@/test/server'
import { renderWithApp } from '@/test/render'
import { useCloudDocs, useCloudDocsInfinite } from './cloud'

function Pickers() {
  const search = useCloudDocs('', true)
  const paged = useCloudDocsInfinite('', true)
  return (
    <p data-testid="docs">
      {(search.data?.files ?? []).map((f) => f.title).join(',')}|{paged.docs.map((f) => f.title).join(',')}
    </p>
  )
}

describe('cloud document lists', () => {
  it('belong to the workspace: after a switch of organisation the pickers show only the new one\'s documents', async () => {
    let org = 'Acme plan'
    server.use(http.get(`${BACKEND}/api/orvik/docs/`, () => HttpResponse.json({ files: [{ id: org, title: org }], total_count: 1 })))
    const { rerender, client } = renderWithApp(
      <WorkspaceIdProvider value="org-acme">
        <Pickers />
      </WorkspaceIdProvider>,
    )
    expect(await screen.findByText('Acme plan|Acme plan')).toBeInTheDocument()
    org = 'Globex plan'
    rerender(
      <WorkspaceIdProvider value="org-globex">
        <Pickers />
      </WorkspaceIdProvider>,
    )
    expect(await screen.findByText('Globex plan|Globex plan')).toBeInTheDocument()
    expect(client.getQueryCache().findAll({ queryKey: ['workspace', 'org-acme'] })).toHaveLength(2)
  })
})
