import { act, fireEvent, screen } from '@testing-library/react'
import { renderWithApp } from '@/test/render'
import { DocsAttachDialog } from './DocsAttachDialog'

const state = {
  docs: [] as { id: string; title: string; filename: string; file_type: string; updated_at: string }[],
  isLoading: false,
  hasNextPage: true,
  isFetchingNextPage: false,
  fetchNextPage: vi.fn(),
}
vi.mock('@/features/knowledge', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useCloudDocsInfinite: () => ({ ...state, totalCount: state.docs.length, connected: true }),
}))

/** The observers made, so a test can bring an element into view. */
const observers: { target: Element | null; callback: IntersectionObserverCallback; options?: IntersectionObserverInit }[] = []
beforeEach(() => {
  observers.length = 0
  globalThis.IntersectionObserver = class {
    entry: (typeof observers)[number]
    constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
      this.entry = { target: null, callback, options }
      observers.push(this.entry)
    }
    observe(el: Element) {
      this.entry.target = el
    }
    disconnect() {
      this.entry.target = null
    }
  } as unknown as typeof IntersectionObserver
  state.docs = ['report.pdf', 'budget.xlsx', 'slides.pptx'].map((f, i) => ({ id: `d${i}`, title: '', filename: f, file_type: f.split('.')[1], updated_at: '2026-03-05T10:00:00Z' }))
  state.isFetchingNextPage = false
  state.fetchNextPage = vi.fn()
})

const rows = () => screen.getAllByTestId('docs-row')

describe('the Docs dialog', () => {
  it('shows documents as a grid, or a list, each with its kind\'s icon', () => {
    renderWithApp(<DocsAttachDialog open onOpenChange={() => {}} onAttach={() => {}} />)
    expect(rows().map((r) => r.dataset.view)).toEqual(['grid', 'grid', 'grid'])
    expect(rows().map((r) => r.querySelector('svg[data-color]')?.getAttribute('data-color'))).toEqual(['#e40F02', '#217346', '#ff7900'])
    fireEvent.click(screen.getByRole('button', { name: 'List view' }))
    expect(rows().map((r) => r.dataset.view)).toEqual(['list', 'list', 'list'])
    expect(screen.getByRole('button', { name: 'List view' })).toHaveAttribute('aria-pressed', 'true')
  })

  it('clears the search with its button', () => {
    renderWithApp(<DocsAttachDialog open onOpenChange={() => {}} onAttach={() => {}} />)
    const box = screen.getByPlaceholderText('Search documents...')
    expect(screen.queryByRole('button', { name: 'Clear search' })).toBeNull()
    fireEvent.change(box, { target: { value: 'budget' } })
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }))
    expect(box).toHaveValue('')
  })

  it('asks for the next page once the last document comes into view, and shows a spinner while it comes', () => {
    const view = renderWithApp(<DocsAttachDialog open onOpenChange={() => {}} onAttach={() => {}} />)
    const watched = observers.find((o) => o.target)!
    expect(watched.target).toBe(rows().at(-1))
    expect(watched.options).toMatchObject({ rootMargin: '100px', threshold: 0.1 })
    act(() => watched.callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver))
    expect(state.fetchNextPage).toHaveBeenCalledTimes(1)
    state.isFetchingNextPage = true
    view.rerender(<DocsAttachDialog open onOpenChange={() => {}} onAttach={() => {}} />)
    expect(screen.getByTestId('docs-more')).toHaveTextContent('Loading...')
  })
})
