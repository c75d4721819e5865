import { act, renderHook, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell } from '@/test/fakeShell'
import { useBarDictationShortcut } from './useBarEvents'

afterEach(() => {
  delete (window as { __WYK__?: unknown }).__WYK__
})

describe('the dictation shortcut with the quick-chat bar', () => {
  it('dictates into the bar only while the bar is open', async () => {
    const { fire, listeners } = installFakeShell({}, 'quick-chat')
    const toggles: string[] = []
    const whenLive = vi.fn((step: (runtime: never) => void) =>
      step({ dictation: { toggleListening: () => toggles.push('toggle') } } as never),
    )
    renderHook(() => useBarDictationShortcut(whenLive))
    await waitFor(() =>
      expect(['quick-chat:opened', 'quick-chat:closed', 'wyk:toggle-dictation'].map((e) => listeners.get(e)?.size)).toEqual([1, 1, 1]),
    )

    act(() => fire('wyk:toggle-dictation'))
    expect(toggles).toEqual([])
    act(() => fire('quick-chat:opened'))
    act(() => fire('wyk:toggle-dictation'))
    act(() => fire('wyk:toggle-dictation'))
    expect(toggles).toEqual(['toggle', 'toggle'])
    act(() => fire('quick-chat:closed'))
    act(() => fire('wyk:toggle-dictation'))
    expect(toggles).toEqual(['toggle', 'toggle'])
  })
})
