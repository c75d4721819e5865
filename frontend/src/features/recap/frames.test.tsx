import { act, render } from '@testing-library/react'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { useFrameSteps } from './frames'

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] }))
afterEach(() => vi.useRealTimers())

const steps: number[] = []
function Steps({ id }: { id: string }) {
  steps.push(useFrameSteps(id, 2))
  return null
}
// one frame painted: its animation callbacks, then the tasks queued after it
const paint = () => act(() => vi.advanceTimersByTime(17))

it('steps once per painted frame up to the last, and starts again for a new key', () => {
  steps.length = 0
  const { rerender } = render(<Steps id="a" />)
  expect(steps.at(-1)).toBe(0)
  paint()
  expect(steps.at(-1)).toBe(1)
  paint()
  paint()
  expect(steps.at(-1)).toBe(2)
  const rendered = steps.length
  paint()
  expect(steps.length).toBe(rendered)
  // a new key renders step 0 first, never the previous key's last step
  steps.length = 0
  rerender(<Steps id="b" />)
  expect(steps).not.toContain(2)
  expect(steps.at(-1)).toBe(0)
  paint()
  expect(steps.at(-1)).toBe(1)
})
