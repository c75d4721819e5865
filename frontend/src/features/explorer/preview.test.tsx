import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { PreviewPanel } from './entries'

vi.mock('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url', () => ({ default: '/worker.mjs' }))
vi.mock('pdfjs-dist/legacy/build/pdf.mjs', () => ({
  GlobalWorkerOptions: {},
  getDocument: () => ({ destroy: vi.fn(), promise: new Promise(() => {}) }),
}))

let textAsked: string[]
let tokens: number

beforeEach(() => {
  textAsked = []
  tokens = 0
  server.use(
    http.post(`${BACKEND}/api/link-token`, () => {
      tokens += 1
      return HttpResponse.json({ token: `lt${tokens}`, expires_at: 0 })
    }),
    http.get(`${BACKEND}/explore/preview/:root`, ({ request }) => {
      const path = new URL(request.url).searchParams.get('path') ?? ''
      textAsked.push(path)
      return HttpResponse.json({ name: path, content: 'plain words', size: 11, mime_type: 'text/plain' })
    }),
  )
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const documentFrame = (sandbox: string) => async (root: string, path: string) => {
  const frame = await screen.findByTitle('docs.documentPreview')
  expect(frame.tagName).toBe('IFRAME')
  expect(frame.getAttribute('src')).toContain(`/api/documents/preview/${encodeURIComponent(path)}?root=${root}&token=lt`)
  expect(frame.getAttribute('sandbox')).toBe(sandbox)
}
const picture = async (root: string, path: string) => {
  const img = await screen.findByAltText(path.split('/').pop() ?? path)
  expect(img.getAttribute('src')).toContain(`/api/documents/preview/${encodeURIComponent(path)}?root=${root}&token=lt`)
}
const media = (tag: string) => async (root: string, path: string) => {
  const panel = await screen.findByTestId('preview-panel')
  await waitFor(() => expect(panel.querySelector(tag)?.getAttribute('src')).toContain(`${encodeURIComponent(path)}?root=${root}&token=lt`))
}

describe('explorer preview by file kind', () => {
  it.each<[string, string, string, (root: string, path: string) => Promise<void>]>([
    ['a Word document', 'documents', 'report.docx', documentFrame('')],
    ['an OpenDocument text', 'documents', 'notes.odt', documentFrame('')],
    ['a spreadsheet', 'workspace', 'sums.ODS', documentFrame('')],
    ['a slide deck file', 'documents', 'talk.pptx', documentFrame('')],
    ['a web page, rendered without scripts', 'documents', 'page.html', documentFrame('')],
    ['a PDF, drawn in the page', 'documents', 'a.pdf', async () => expect(await screen.findByRole('status')).toBeTruthy()],
    ['a HEIC photo', 'documents', 'photo.heic', picture],
    ['a TIFF scan', 'workspace', 'scans/page.tiff', picture],
    ['a PNG picture', 'documents', 'pic.png', picture],
    ['a video', 'documents', 'clip.mp4', media('video')],
    ['a sound', 'documents', 'song.mp3', media('audio')],
    ['a generated slide deck, drawn without its scripts', 'slides', 'deck.html', async () => {
      const frame = await screen.findByTitle('explorer.files.slidesPreview')
      expect(frame.getAttribute('src')).toContain('/api/explore/slides/view?path=deck.html&token=lt')
      expect(frame.getAttribute('sandbox')).toBe('')
    }],
  ])('%s', async (_, root, path, shows) => {
    renderWithApp(<PreviewPanel preview={{ root, path }} onClose={() => {}} />, { locale: 'keys' })
    await shows(root, path)
    expect(textAsked).toEqual([])
  })

  it('shows a text file inline with its size and type', async () => {
    renderWithApp(<PreviewPanel preview={{ root: 'documents', path: 'notes.md' }} onClose={() => {}} />, { locale: 'keys' })
    expect(await screen.findByText('plain words')).toBeTruthy()
    expect(screen.getByText('11 B · text/plain')).toBeTruthy()
    expect(textAsked).toEqual(['notes.md'])
  })
})

describe('explorer download', () => {
  it('takes a new link token when clicked after the shown one expired', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const clicked: string[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.href)
    })
    renderWithApp(<PreviewPanel preview={{ root: 'documents', path: 'notes.md' }} onClose={() => {}} />, { locale: 'keys' })
    const link = await screen.findByTitle('explorer.files.download')
    await waitFor(() => expect(link.getAttribute('href')).toMatch(/token=lt1$/))
    await act(() => vi.advanceTimersByTimeAsync(301_000))
    fireEvent.click(link)
    await waitFor(() => expect(clicked).toHaveLength(1))
    expect(clicked[0]).toContain('/api/documents/download/notes.md?root=documents&token=lt2')
    expect(tokens).toBe(2)
  })

  it('says why when no token can be had, and starts no download', async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click')
    renderWithApp(<PreviewPanel preview={{ root: 'slides', path: 'deck.html' }} onClose={() => {}} />)
    const link = await screen.findByTitle('Download')
    server.use(http.post(`${BACKEND}/api/link-token`, () => HttpResponse.json({ detail: 'Not allowed' }, { status: 403 })))
    fireEvent.click(link)
    expect(await screen.findByText(/Could not download the file/)).toBeTruthy()
    expect(click).not.toHaveBeenCalled()
  })
})
