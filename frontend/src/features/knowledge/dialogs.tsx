// The memory, skills and contexts dialogs of the knowledge area, opened from anywhere in the main window.
import { createContext, useContext, useMemo, useState, type ReactNode } from 'react'
import { NotBuilt } from '@/components/not-built'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'

type Which = 'memory' | 'skills' | 'contexts'

interface DialogsValue {
  open: Which | null
  setOpen: (which: Which | null) => void
}

const DialogsContext = createContext<DialogsValue | null>(null)

function useDialogs(hook: string): DialogsValue {
  const value = useContext(DialogsContext)
  if (!value) throw new Error(`${hook} must be used within KnowledgeDialogsProvider`)
  return value
}

export function KnowledgeDialogsProvider({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState<Which | null>(null)
  const value = useMemo(() => ({ open, setOpen }), [open])
  return <DialogsContext.Provider value={value}>{children}</DialogsContext.Provider>
}

export function useMemoryDialog() {
  const { setOpen } = useDialogs('useMemoryDialog')
  return { openMemory: () => setOpen('memory') }
}

export function useSkillsDialog() {
  const { setOpen } = useDialogs('useSkillsDialog')
  return { openSkills: () => setOpen('skills') }
}

export function useContextsDialog() {
  const { setOpen } = useDialogs('useContextsDialog')
  return { openContexts: () => setOpen('contexts') }
}

function AreaDialog({ which, title }: { which: Which; title: string }) {
  const { open, setOpen } = useDialogs(`${title} dialog`)
  return (
    <Dialog open={open === which} onOpenChange={(o) => setOpen(o ? which : null)}>
      <DialogContent className="h-80 sm:max-w-lg">
        <DialogTitle>{title}</DialogTitle>
        <NotBuilt area={title} />
      </DialogContent>
    </Dialog>
  )
}

export const MemoryDialog = () => <AreaDialog which="memory" title="Memory Center" />
export const SkillsDialog = () => <AreaDialog which="skills" title="Skills" />
export const ContextsDialog = () => <AreaDialog which="contexts" title="Contexts" />
