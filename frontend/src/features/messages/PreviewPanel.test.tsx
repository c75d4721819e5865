import { fireEvent, screen } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderWithApp } from '@/test/render'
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

describe('a document tool\'s preview member', () => {
  it('opens at the backend when it is a path', () => {
    setBackendConnectionForTests({ backendUrl: 'http://127.0.0.1:9' })
    const open = vi.fn()
    renderWithApp(<ToolResultView result={{ name: 'create_document', output: 'made', previewUrl: '/api/documents/preview/a.html' }} onOpenArtifact={open} />)
    fireEvent.click(screen.getByText('Preview'))
    expect(open).toHaveBeenCalledWith('http://127.0.0.1:9/api/documents/preview/a.html')
  })
})
