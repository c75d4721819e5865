import { act, render, screen } from '@testing-library/react'
import * as fromSonner from 'sonner'
import { toast, Toaster } from './toast'

// The module keeps the library's state for the whole file: the first test sees it before any toast.
describe('toasts loaded with the first toast', () => {
  it("is what the pages' sonner imports resolve to", () => {
    expect(fromSonner.toast).toBe(toast)
    expect(fromSonner.Toaster).toBe(Toaster)
  })

  it('draws nothing before the first toast, then shows the toasts asked for while the library loaded, in order', async () => {
    const { container } = render(<Toaster />)
    expect(container).toBeEmptyDOMElement()
    expect(document.querySelector('[data-sonner-toaster]')).toBeNull()
    act(() => {
      toast('First')
      toast.error('Second')
    })
    const second = await screen.findByText('Second')
    const titles = [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map((el) => el.textContent)
    expect(titles).toContain('First')
    expect(second.closest('[data-sonner-toast]')).toHaveAttribute('data-type', 'error')
  })

  it('gives the id at once, so a later toast with it replaces the first', async () => {
    render(<Toaster />)
    let id: string | number = ''
    act(() => {
      id = toast.loading('Uploading')
    })
    expect(id).not.toBe('')
    await screen.findByText('Uploading')
    act(() => {
      toast.success('Uploaded', { id })
    })
    await screen.findByText('Uploaded')
    expect(screen.queryByText('Uploading')).toBeNull()
  })

  it('follows a promise and hands back its outcome', async () => {
    render(<Toaster />)
    let result: Promise<string> = Promise.resolve('')
    act(() => {
      result = toast.promise(Promise.resolve('saved'), { loading: 'Saving', success: (v: string) => `Done: ${v}` }).unwrap()
    })
    await expect(result).resolves.toBe('saved')
    await screen.findByText('Done: saved')
  })
})

describe('toasts when the library cannot be fetched', () => {
  // the library itself: a test's own 'sonner' import resolves to the toast module
  const library = '../../node_modules/sonner/dist/index.mjs'
  afterEach(() => {
    vi.doUnmock(library)
    vi.resetModules()
  })

  it('draws nothing and keeps the page up; the next toast tries again and shows', async () => {
    vi.resetModules()
    let fail = true
    vi.doMock(library, async (original) => {
      if (fail) throw new TypeError('Failed to fetch dynamically imported module')
      return original()
    })
    const fresh = await import('./toast')
    const { container } = render(<fresh.Toaster />)
    act(() => {
      fresh.toast('Lost')
    })
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)))
    expect(container).toBeEmptyDOMElement()
    fail = false
    act(() => {
      fresh.toast('Back')
    })
    await screen.findByText('Back')
  })
})
