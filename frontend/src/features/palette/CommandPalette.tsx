import { lazy, Suspense, useEffect, useRef, useState } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { useConversationSelection } from '@/features/chat'
import { flattenGroups, groupConversations } from '@/features/history'
import { useContextsDialog, useMemoryDialog, useSkillsDialog } from '@/features/knowledge'
import { PAGE_EVENTS } from '@/lib/appEvents'
import { paths } from '@/lib/routes'
import { paletteKeyAction } from './paletteModel'

// The dialog with its search list loads on the palette's first opening; the keys work before.
const PaletteDialog = lazy(() => import('./PaletteDialog'))

/** The window-wide dialogs belong to the page they were opened over: another page closes them. */
function useDialogsCloseOnPageChange() {
  const { pathname } = useLocation()
  const closeSkills = useSkillsDialog().closeSkills
  const closeContexts = useContextsDialog().closeContexts
  const closeMemory = useMemoryDialog().closeMemory
  const shownOn = useRef(pathname)
  useEffect(() => {
    if (pathname === shownOn.current) return
    shownOn.current = pathname
    closeSkills()
    closeContexts()
    closeMemory()
  }, [pathname, closeSkills, closeContexts, closeMemory])
}

export function CommandPalette() {
  const navigate = useNavigate()
  // the conversations are read when a jump key is pressed: the palette does not render with each message
  const { selectConversation, getConversations } = useConversationSelection()
  const [open, setOpen] = useState(false)
  const [opened, setOpened] = useState(false)
  const [search, setSearch] = useState('')

  const openConversation = useRef<(id: string) => void>(() => {})
  openConversation.current = (id: string) => {
    selectConversation(id)
    navigate(paths.conversation(id))
  }

  const setOpenState = (next: boolean) => {
    setOpen(next)
    if (!next) setSearch('')
  }
  if (open && !opened) setOpened(true)

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = paletteKeyAction(e, () => flattenGroups(groupConversations(getConversations())).map((c) => c.id))
      if (!action) return
      e.preventDefault()
      if (action.kind === 'toggle') {
        setOpen((o) => {
          if (o) setSearch('')
          return !o
        })
      } else {
        openConversation.current(action.id)
      }
    }
    const onOpen = () => setOpen(true)
    window.addEventListener('keydown', onKey)
    window.addEventListener(PAGE_EVENTS.openCommandPalette, onOpen)
    return () => {
      window.removeEventListener('keydown', onKey)
      window.removeEventListener(PAGE_EVENTS.openCommandPalette, onOpen)
    }
  }, [getConversations])

  useDialogsCloseOnPageChange()

  if (!opened) return null
  return (
    <Suspense fallback={null}>
      <PaletteDialog
        open={open}
        onOpenChange={setOpenState}
        search={search}
        onSearchChange={setSearch}
        onOpenConversation={(id) => openConversation.current(id)}
      />
    </Suspense>
  )
}
