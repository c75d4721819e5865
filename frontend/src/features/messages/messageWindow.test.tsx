import { act, render } from '@testing-library/react'
import { useRef } from 'react'
import { FIRST_ROWS, MIN_MARGIN_PX, MORE_ROWS, nextWindow, useMessageWindow, wantsMore, widened, type MessageWindow } from './messageWindow'

const win = (start: number, count: number, key: unknown = 'c1', fresh = 1): MessageWindow => ({ key, count, start, fresh })

describe('which rows render', () => {
  it.each([
    ['a conversation opens at its newest rows', null, 'c1', 500, 500 - FIRST_ROWS, true],
    ['a short conversation renders whole', null, 'c1', 5, 0, true],
    ['another conversation starts afresh', win(0, 500), 'c2', 40, 40 - FIRST_ROWS, true],
    ['a first load after an empty list', win(0, 0), 'c1', 500, 500 - FIRST_ROWS, true],
    ['a batch larger than the first rows starts afresh', win(0, 3), 'c1', 300, 300 - FIRST_ROWS, true],
    ['a streamed row keeps the rows above', win(100, 500), 'c1', 501, 100, false],
    ['rows the reader scrolled to stay when more arrive', win(20, 500), 'c1', 502, 20, false],
    ['a shorter list (edit) still shows its newest rows', win(480, 500), 'c1', 470, 470 - FIRST_ROWS, false],
  ])('%s', (_, prev, key, count, start, fresh) => {
    const next = nextWindow(prev, key, count)
    expect(next.start).toBe(start)
    expect(next.fresh !== (prev?.fresh ?? 0)).toBe(fresh)
  })

  it.each([
    ['a batch above', win(50, 100), undefined, 50 - MORE_ROWS],
    ['never above the first row', win(3, 100), undefined, 0],
    ['down to a wanted row further up', win(50, 100), 7, 7],
    ['a wanted row already rendered changes nothing', win(50, 100), 60, 50],
  ])('widening: %s', (_, w, index, start) => {
    expect(widened(w, index).start).toBe(start)
  })

  it.each([
    [{ start: 10, scrollTop: 100, clientHeight: 600 }, true],
    [{ start: 10, scrollTop: MIN_MARGIN_PX + 1, clientHeight: 600 }, false],
    [{ start: 10, scrollTop: 1000, clientHeight: 1200 }, true],
    [{ start: 0, scrollTop: 0, clientHeight: 600 }, false],
  ])('wants more rows above: %o', (o, want) => {
    expect(wantsMore(o)).toBe(want)
  })
})

// A tiny layout for jsdom: rows of ROW_PX stacked in the scroller, which is VIEW_PX high.
const ROW_PX = 100
let VIEW_PX = 500

function layOut(scroller: HTMLElement) {
  const rows = () => [...scroller.querySelectorAll<HTMLElement>('[data-msg-index]')]
  let top = 0
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => VIEW_PX })
  Object.defineProperty(scroller, 'scrollHeight', { configurable: true, get: () => rows().length * ROW_PX })
  Object.defineProperty(scroller, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (v: number) => {
      top = Math.max(0, Math.min(v, rows().length * ROW_PX - VIEW_PX))
    },
  })
  scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect
  const proto = HTMLElement.prototype
  const original = proto.getBoundingClientRect
  proto.getBoundingClientRect = function (this: HTMLElement) {
    if (this.dataset.msgIndex === undefined || !scroller.contains(this)) return original.call(this)
    return { top: rows().indexOf(this) * ROW_PX - top } as DOMRect
  }
  return () => (proto.getBoundingClientRect = original)
}

function List({ count, convo, onReady }: { count: number; convo: string; onReady: (api: ReturnType<typeof useMessageWindow>) => void }) {
  const ref = useRef<HTMLDivElement>(null)
  const api = useMessageWindow({ containerRef: ref, count, key: convo })
  onReady(api)
  return (
    <div ref={ref} data-testid="scroller">
      {Array.from({ length: count }, (_, i) => (i < api.start ? null : <div key={`${convo}-${i}`} data-msg-index={i} />))}
    </div>
  )
}

describe('the windowed list', () => {
  const frames = async (n = 1) => {
    for (let i = 0; i < n; i++) await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))))
  }
  let restore: () => void = () => {}
  afterEach(() => {
    restore()
    VIEW_PX = 500
  })

  function mount(count: number, convo = 'c1') {
    let api!: ReturnType<typeof useMessageWindow>
    const onReady = (a: typeof api) => (api = a)
    // the scroller needs its layout before the first layout effect runs
    const scroller = document.createElement('div')
    restore = layOut(scroller)
    const view = render(<List count={count} convo={convo} onReady={onReady} />)
    const el = view.getByTestId('scroller')
    restore()
    restore = layOut(el)
    return { view, el, api: () => api, onReady }
  }
  const rendered = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('[data-msg-index]')].map((r) => Number(r.dataset.msgIndex))
  const firstVisible = (el: HTMLElement) => rendered(el)[Math.floor(el.scrollTop / ROW_PX)]

  it('opens at the bottom with the newest rows, then fills the margin above without moving the view', async () => {
    const { el, view, onReady } = mount(0)
    view.rerender(<List count={500} convo="c1" onReady={onReady} />)
    expect(rendered(el)[0]).toBe(500 - FIRST_ROWS)
    expect(rendered(el).at(-1)).toBe(499)
    expect(el.scrollTop).toBe(el.scrollHeight - VIEW_PX)
    const seen = firstVisible(el)
    await frames(4)
    // enough rows above for the margin, and the reader still looks at the same rows
    expect(el.scrollTop).toBeGreaterThanOrEqual(MIN_MARGIN_PX)
    expect(rendered(el).length).toBeLessThan(40)
    expect(firstVisible(el)).toBe(seen)
    expect(el.scrollTop + VIEW_PX).toBe(el.scrollHeight)
  })

  it('a view taller than the first rows is filled before the first paint', () => {
    VIEW_PX = 1500
    const { el, view, onReady } = mount(0)
    view.rerender(<List count={500} convo="c1" onReady={onReady} />)
    expect(el.scrollHeight).toBeGreaterThan(VIEW_PX)
    expect(el.scrollTop + VIEW_PX).toBe(el.scrollHeight)
  })

  it('adds older rows as the reader nears the top, keeping the row on screen in place', async () => {
    const { el, view, onReady } = mount(0)
    view.rerender(<List count={500} convo="c1" onReady={onReady} />)
    await frames(4)
    const before = rendered(el).length
    act(() => {
      el.scrollTop = 150
      el.dispatchEvent(new Event('scroll'))
    })
    const seen = firstVisible(el)
    const offset = el.scrollTop % ROW_PX
    await frames(3)
    expect(rendered(el).length).toBeGreaterThan(before)
    expect(firstVisible(el)).toBe(seen)
    expect(el.scrollTop % ROW_PX).toBe(offset)
  })

  it('a streamed row leaves the rendered rows alone; another conversation starts afresh', async () => {
    const { el, view, onReady } = mount(0)
    view.rerender(<List count={500} convo="c1" onReady={onReady} />)
    await frames(4)
    const first = rendered(el)[0]
    view.rerender(<List count={501} convo="c1" onReady={onReady} />)
    expect(rendered(el)[0]).toBe(first)
    expect(rendered(el).at(-1)).toBe(500)
    view.rerender(<List count={300} convo="c2" onReady={onReady} />)
    expect(rendered(el)[0]).toBe(300 - FIRST_ROWS)
    expect(el.scrollTop + VIEW_PX).toBe(el.scrollHeight)
  })

  it('a jump to a row not rendered yet renders down to it first, then hands it over', async () => {
    const { el, view, onReady, api } = mount(0)
    view.rerender(<List count={500} convo="c1" onReady={onReady} />)
    await frames(4)
    const got: HTMLElement[] = []
    act(() => api().reveal(42, (row) => got.push(row)))
    expect(got).toHaveLength(1)
    expect(got[0]!.dataset.msgIndex).toBe('42')
    expect(rendered(el)[0]).toBe(42)
    // a rendered row is handed over at once
    act(() => api().reveal(300, (row) => got.push(row)))
    expect(got[1]!.dataset.msgIndex).toBe('300')
  })
})
