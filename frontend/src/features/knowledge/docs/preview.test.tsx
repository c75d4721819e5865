import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { initBackendConnection } from '@/lib/api'
import { renderHookWithApp, renderWithApp } from '@/test/render'
import { useRenewableLinkAddress } from './links'
import { PreviewPanel } from './PreviewPanel'
import PdfViewer from './PdfViewer'

const pdf = vi.hoisted(() => ({ pages: 3, fail: false }))
vi.mock('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url', () => ({ default: '/worker.mjs' }))
vi.mock('pdfjs-dist/legacy/build/pdf.mjs', () => ({
  GlobalWorkerOptions: {},
  getDocument: () => ({
    destroy: vi.fn(),
    promise: pdf.fail
      ? Promise.reject(new Error('bad pdf'))
      : Promise.resolve({
          numPages: pdf.pages,
          getPage: async () => ({
            getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
            render: () => ({ promise: Promise.resolve() }),
          }),
        }),
  }),
}))

let requests: string[]
let tokens: number

beforeEach(async () => {
  await initBackendConnection()
  requests = []
  tokens = 0
  pdf.fail = false
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as CanvasRenderingContext2D)
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      const url = String(input)
      requests.push(url)
      if (url.endsWith('/api/link-token')) {
        tokens += 1
        return Response.json({ token: `t${tokens}`, expires_at: 0 })
      }
      if (url.includes('missing.pdf')) return new Response('{}', { status: 404 })
      return new Response(new Uint8Array([37, 80, 68, 70]))
    }),
  )
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('PDF viewer', () => {
  it('fetches the document once with the header token and draws every page', async () => {
    const { container } = renderWithApp(<PdfViewer address="/api/documents/preview/a.pdf?root=workspace" />)
    await waitFor(() => expect(container.querySelectorAll('canvas')).toHaveLength(3))
    expect(requests.filter((u) => u.includes('/api/documents/preview/'))).toHaveLength(1)
    expect(requests.some((u) => u.includes('token='))).toBe(false)
  })

  it.each([
    ['a file the backend refuses', '/api/documents/preview/missing.pdf', false],
    ['a file that is no PDF', '/api/documents/preview/a.pdf', true],
  ])('says so for %s', async (_, address, broken) => {
    pdf.fail = broken
    renderWithApp(<PdfViewer address={address} />)
    expect(await screen.findByText('This PDF cannot be shown.')).toBeTruthy()
  })
})

describe('link addresses', () => {
  it('an open document keeps its address after the token would have been renewed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const { result } = renderHookWithApp(() => useRenewableLinkAddress('/api/documents/preview/a.pdf'))
    await waitFor(() => expect(result.current[0]).toMatch(/token=t1$/))
    await act(() => vi.advanceTimersByTimeAsync(10 * 60_000))
    expect(result.current[0]).toMatch(/token=t1$/)
    expect(tokens).toBe(1)
    // A player that fails once the token may have expired takes a new one.
    act(() => result.current[1]())
    await waitFor(() => expect(result.current[0]).toMatch(/token=t2$/))
  })

  it('a fresh token is not asked again when the player fails at once', async () => {
    const { result } = renderHookWithApp(() => useRenewableLinkAddress('/api/documents/preview/v.mp4'))
    await waitFor(() => expect(result.current[0]).toMatch(/token=t1$/))
    act(() => result.current[1]())
    await new Promise((r) => setTimeout(r, 50))
    expect(tokens).toBe(1)
  })

  it('the panel download asks a new token when clicked after the shown one expired', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const clicked: string[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.href)
    })
    const text = { isLoading: false, data: undefined, isError: false } as unknown as Parameters<typeof PreviewPanel>[0]['preview']
    renderWithApp(<PreviewPanel path="v.mp4" documentsDir="/docs" cloudConnected={false} preview={text} onClose={() => {}} />)
    const link = await screen.findByRole('link', { name: 'Download' })
    await waitFor(() => expect(link.getAttribute('href')).toMatch(/download\/v\.mp4\?root=workspace&token=t\d$/))
    const before = tokens
    await act(() => vi.advanceTimersByTimeAsync(301_000))
    fireEvent.click(link)
    await waitFor(() => expect(clicked).toEqual([expect.stringMatching(new RegExp(`download/v\\.mp4\\?root=workspace&token=t${before + 1}$`))]))
  })
})
