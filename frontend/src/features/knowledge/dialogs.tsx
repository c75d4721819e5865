// Open state of the memory, skills and contexts dialogs, so any part of the main window can open them; the
// dialogs themselves are mounted once by the app shell (the contexts manager's lives in the contexts area).
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react'

export interface MemoryDialogValue {
  open: boolean
  defaultCategory: string | undefined
  openMemory: (category?: string) => void
  closeMemory: () => void
  setOpen: (open: boolean) => void
}

export interface SkillsDialogValue {
  open: boolean
  openSkills: () => void
  closeSkills: () => void
  setOpen: (open: boolean) => void
}

export interface ContextsDialogValue {
  open: boolean
  openContexts: () => void
  closeContexts: () => void
  setOpen: (open: boolean) => void
}

const MemoryContext = createContext<MemoryDialogValue | null>(null)
const SkillsContext = createContext<SkillsDialogValue | null>(null)
const ContextsContext = createContext<ContextsDialogValue | null>(null)

export function MemoryDialogProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<{ open: boolean; defaultCategory?: string }>({ open: false })
  const openMemory = useCallback((category?: string) => setState({ open: true, defaultCategory: category }), [])
  const closeMemory = useCallback(() => setState({ open: false }), [])
  // Only closing goes through here: a dialog opens through openMemory.
  const setOpen = useCallback((open: boolean) => {
    if (!open) setState({ open: false })
  }, [])
  const value = useMemo(
    () => ({ open: state.open, defaultCategory: state.defaultCategory, openMemory, closeMemory, setOpen }),
    [state, openMemory, closeMemory, setOpen],
  )
  return <MemoryContext.Provider value={value}>{children}</MemoryContext.Provider>
}

function useOpenFlag() {
  const [open, setFlag] = useState(false)
  const show = useCallback(() => setFlag(true), [])
  const hide = useCallback(() => setFlag(false), [])
  const setOpen = useCallback((o: boolean) => {
    if (!o) setFlag(false)
  }, [])
  return { open, show, hide, setOpen }
}

export function SkillsDialogProvider({ children }: { children: ReactNode }) {
  const { open, show, hide, setOpen } = useOpenFlag()
  const value = useMemo(() => ({ open, openSkills: show, closeSkills: hide, setOpen }), [open, show, hide, setOpen])
  return <SkillsContext.Provider value={value}>{children}</SkillsContext.Provider>
}

export function ContextsDialogProvider({ children }: { children: ReactNode }) {
  const { open, show, hide, setOpen } = useOpenFlag()
  const value = useMemo(() => ({ open, openContexts: show, closeContexts: hide, setOpen }), [open, show, hide, setOpen])
  return <ContextsContext.Provider value={value}>{children}</ContextsContext.Provider>
}

/** The three providers nested in their order: memory, skills, contexts. */
export function KnowledgeDialogsProvider({ children }: { children: ReactNode }) {
  return (
    <MemoryDialogProvider>
      <SkillsDialogProvider>
        <ContextsDialogProvider>{children}</ContextsDialogProvider>
      </SkillsDialogProvider>
    </MemoryDialogProvider>
  )
}

export function useMemoryDialog(): MemoryDialogValue {
  const value = useContext(MemoryContext)
  if (!value) throw new Error('useMemoryDialog must be used within MemoryDialogProvider.')
  return value
}

export function useSkillsDialog(): SkillsDialogValue {
  const value = useContext(SkillsContext)
  if (!value) throw new Error('useSkillsDialog must be used within SkillsDialogProvider.')
  return value
}

export function useContextsDialog(): ContextsDialogValue {
  const value = useContext(ContextsContext)
  if (!value) throw new Error('useContextsDialog must be used within ContextsDialogProvider.')
  return value
}
