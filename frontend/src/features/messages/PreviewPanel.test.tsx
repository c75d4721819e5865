import { fireEvent, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { resetBackendClientForTests, setBackendConnectionForTests } from '@/lib/api'
import { PreviewPanel } from './PreviewPanel'
import { ToolResultView } from './ToolViews'

afterEach(() => {
  vi.restoreAllMocks()
  resetBackendClientForTests()
})

const panel = (url: string) => renderWithApp(<PreviewPanel url={url} onClose={() => {}} />)

describe('artifact preview addresses', () => {
  it.each(['javascript:alert(document.domain)', 'data:text/html,<script>alert(1)</script>', 'file:///etc/passwd'])(
    '%s from a tool output is neither loaded nor opened',
    (url) => {
      const open = vi.spyOn(window, 'open').mockReturnValue(null)
      const { container } = panel(url)
      expect(container.querySelector('iframe')).toBeNull()
      expect(screen.getByText('This address cannot be shown here.')).toBeInTheDocument()
      fireEvent.click(screen.getByLabelText('Open in browser'))
      expect(open).not.toHaveBeenCalled()
    },
  )

  it('a web page is framed and opens in the browser', () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const { container } = panel('https://example.org/site/index.html')
    expect(container.querySelector('iframe')?.getAttribute('src')).toBe('https://example.org/site/index.html')
    fireEvent.click(screen.getByLabelText('Open in browser'))
    expect(open).toHaveBeenCalledWith('https://example.org/site/index.html', '_blank', 'noopener,noreferrer')
  })
})

describe('a previewed document', () => {
  // A previewed page may hand its own address on (a referrer, a link): it carries only a token for itself.
  it.each([
    ['a workspace page', `${BACKEND}/api/documents/preview/report.html?root=workspace`, '/api/documents/preview/report.html?root=workspace'],
    ['a name in a folder, other parameters dropped', `${BACKEND}/api/documents/preview/sub/a%20b.html?root=workspace&token=planted`, '/api/documents/preview/sub%2Fa%20b.html?root=workspace'],
    ['no root', `${BACKEND}/api/documents/preview/r.html`, '/api/documents/preview/r.html?root=documents'],
  ])('%s is framed with a link token for its one address, never the backend token', async (_, url, address) => {
    setBackendConnectionForTests({ backendUrl: BACKEND, token: 'master-token' })
    const asked: unknown[] = []
    server.use(
      http.post(`${BACKEND}/api/link-token`, async ({ request }) => {
        asked.push(await request.json())
        return HttpResponse.json({ token: 'link-1', expires_at: 0 })
      }),
    )
    const { container } = panel(url)
    await waitFor(() => expect(container.querySelector('iframe')).not.toBeNull())
    const src = container.querySelector('iframe')!.getAttribute('src')!
    expect(src).toBe(`${BACKEND}${address}&token=link-1`)
    expect(src).not.toContain('master-token')
    expect(asked).toEqual([{ address }])
    // a document is drawn, never run: its scripts could hold up the window
    expect(container.querySelector('iframe')!.getAttribute('sandbox')).toBe('')
  })

  it.each([
    ['another host', 'http://evil.example/api/documents/preview/report.html?root=workspace'],
    ['the prefix further along the path', `${BACKEND}/x/api/documents/preview/report.html`],
    ['the prefix in the query', `${BACKEND}/page?next=/api/documents/preview/report.html`],
  ])('an address on %s is no document: framed as it is, with no token', (_, url) => {
    setBackendConnectionForTests({ backendUrl: BACKEND, token: 'master-token' })
    const { container } = panel(url)
    expect(container.querySelector('iframe')?.getAttribute('src')).toBe(url)
    expect(container.querySelector('iframe')?.getAttribute('sandbox')).toBe('allow-scripts allow-forms allow-popups')
    expect(screen.queryByLabelText('Download')).toBeNull()
  })
})

describe('a document the backend refuses to preview', () => {
  it.each([
    [413, 'This file is too large to preview.'],
    [404, 'This file cannot be previewed.'],
  ])('(%i) says why in the interface instead of framing the refusal', async (status, text) => {
    setBackendConnectionForTests({ backendUrl: BACKEND, token: 'master-token' })
    server.use(
      http.post(`${BACKEND}/api/link-token`, () => HttpResponse.json({ token: 'link-1', expires_at: 0 })),
      http.get(`${BACKEND}/api/documents/preview/:name`, () => HttpResponse.json({ detail: 'Image too large to preview' }, { status })),
    )
    const { container } = panel(`${BACKEND}/api/documents/preview/bomb.png?root=workspace`)
    expect(await screen.findByText(text)).toBeInTheDocument()
    expect(container.querySelector('iframe')).toBeNull()
    expect(container.textContent).not.toContain('detail')
  })
})

describe('a document tool\'s preview member', () => {
  it('opens at the backend when it is a path', () => {
    setBackendConnectionForTests({ backendUrl: 'http://127.0.0.1:9' })
    const open = vi.fn()
    renderWithApp(<ToolResultView result={{ name: 'create_document', output: 'made', previewUrl: '/api/documents/preview/a.html' }} onOpenArtifact={open} />)
    fireEvent.click(screen.getByText('Preview'))
    expect(open).toHaveBeenCalledWith('http://127.0.0.1:9/api/documents/preview/a.html')
  })
})
