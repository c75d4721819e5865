import { act, renderHook } from '@testing-library/react'
import type { PointerEvent as ReactPointerEvent } from 'react'
import { describe, expect, it, vi } from 'vitest'
import type { Recap } from '@/features/recap'
import { useRowDrag } from './useRowDrag'

const recap = { id: 'r1', title: 'Standup' } as Recap
const pointer = (type: string, x: number) => window.dispatchEvent(Object.assign(new Event(type), { clientX: x, clientY: 0 }))

function dragged() {
  document.elementFromPoint = () => null
  const hook = renderHook(() => useRowDrag(vi.fn()))
  act(() => hook.result.current.press(recap, { button: 0, clientX: 0, clientY: 0 } as ReactPointerEvent))
  act(() => pointer('pointermove', 20))
  expect(hook.result.current.drag).not.toBeNull()
  act(() => pointer('pointerup', 20))
  return hook
}

describe('the click after a drag', () => {
  it('is swallowed once when it ends the drag', () => {
    const { result } = dragged()
    expect(result.current.takeSwallowedClick()).toBe(true)
    expect(result.current.takeSwallowedClick()).toBe(false)
  })

  it('released off its row (no click follows), the next click opens', async () => {
    const { result } = dragged()
    await act(() => new Promise((r) => setTimeout(r, 10)))
    expect(result.current.takeSwallowedClick()).toBe(false)
  })
})
