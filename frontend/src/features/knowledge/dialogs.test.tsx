import { act, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { describe, expect, it } from 'vitest'
import {
  KnowledgeDialogsProvider,
  useContextsDialog,
  useMemoryDialog,
  useSkillsDialog,
} from './dialogs'

const wrapper = ({ children }: { children: ReactNode }) => <KnowledgeDialogsProvider>{children}</KnowledgeDialogsProvider>

describe('knowledge dialog providers', () => {
  it.each([
    [useMemoryDialog, 'useMemoryDialog must be used within MemoryDialogProvider.'],
    [useSkillsDialog, 'useSkillsDialog must be used within SkillsDialogProvider.'],
    [useContextsDialog, 'useContextsDialog must be used within ContextsDialogProvider.'],
  ])('%o outside its provider throws', (hook, text) => {
    expect(() => renderHook(() => hook())).toThrow(text)
  })

  it('opens only through the open function, closes through every close gesture, and remembers the section', () => {
    const { result } = renderHook(() => ({ m: useMemoryDialog(), s: useSkillsDialog(), c: useContextsDialog() }), { wrapper })
    const before = result.current.m.openMemory
    act(() => {
      result.current.m.setOpen(true)
      result.current.s.setOpen(true)
      result.current.c.setOpen(true)
    })
    expect([result.current.m.open, result.current.s.open, result.current.c.open]).toEqual([false, false, false])
    act(() => result.current.m.openMemory('userProfile'))
    act(() => result.current.m.openMemory('soul'))
    expect(result.current.m).toMatchObject({ open: true, defaultCategory: 'soul' })
    expect(result.current.m.openMemory).toBe(before)
    act(() => result.current.m.setOpen(false))
    expect(result.current.m).toMatchObject({ open: false, defaultCategory: undefined })
    act(() => result.current.s.openSkills())
    act(() => result.current.c.openContexts())
    expect([result.current.s.open, result.current.c.open]).toEqual([true, true])
    act(() => {
      result.current.s.closeSkills()
      result.current.c.setOpen(false)
    })
    expect([result.current.s.open, result.current.c.open]).toEqual([false, false])
  })
})
