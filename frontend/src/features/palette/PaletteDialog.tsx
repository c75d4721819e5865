import { Archive, ArrowsClockwise, Books, ChatCircle, Compass, FolderSimple, Gear, Key, Lightning, Moon, Plus, Sun, Trash } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { Assistant, Docs, Recap } from '@/components/brand/illustrations'
import { CommandDialog, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList, CommandSeparator, CommandShortcut } from '@/components/ui/command'
import { shownConversationTitle, useChatActions, useConversationContext } from '@/features/chat'
import { useContextsDialog, useMemoryDialog, useSkillsDialog } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { PAGE_EVENTS, dispatchPageEvent } from '@/lib/appEvents'
import { modifierShortcut, useModifierKeyLabel } from '@/lib/platform'
import { paths, ROUTES } from '@/lib/routes'
import { useTheme } from '@/lib/settings'
import { paletteConversationLists } from './paletteModel'

interface PaletteAction {
  id: string
  label: string
  icon: ReactNode
  shortcut?: string
  destructive?: boolean
  run: () => void
}

export interface PaletteDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  search: string
  onSearchChange: (search: string) => void
  onOpenConversation: (id: string) => void
}

/** One titled group of conversations, left out when it has none. */
function ConversationGroup({
  heading,
  icon,
  conversations,
  onOpen,
}: {
  heading: string
  icon: ReactNode
  conversations: readonly { id: string; title: string }[]
  onOpen: (id: string) => void
}) {
  const { t } = useI18n()
  if (conversations.length === 0) return null
  return (
    <>
      <CommandSeparator />
      <CommandGroup heading={heading}>
        {conversations.map((c) => (
          <CommandItem key={c.id} value={`${c.title} ${c.id}`} onSelect={() => onOpen(c.id)}>
            {icon}
            <span className="truncate">{shownConversationTitle(c.title, t)}</span>
          </CommandItem>
        ))}
      </CommandGroup>
    </>
  )
}

/** The palette's dialog (actions and conversations), loaded on its first opening. */
export default function PaletteDialog({ open, onOpenChange: setOpenState, search, onSearchChange: setSearch, onOpenConversation }: PaletteDialogProps) {
  const { t } = useI18n()
  const navigate = useNavigate()
  const { conversations } = useConversationContext()
  const { handleNewChat } = useChatActions()
  const { openSkills, closeSkills } = useSkillsDialog()
  const { openContexts, closeContexts } = useContextsDialog()
  const { closeMemory } = useMemoryDialog()
  // One window-wide dialog at a time: the one chosen replaces any other.
  const openOnly = (open: () => void) => () => {
    closeSkills()
    closeContexts()
    closeMemory()
    open()
  }
  const { theme, setTheme } = useTheme()
  const symbol = useModifierKeyLabel()

  const run = (fn: () => void) => {
    setOpenState(false)
    fn()
  }
  const openConversation = (id: string) => run(() => onOpenConversation(id))

  const actions: PaletteAction[] = [
    {
      id: 'new-chat',
      label: t('commandPalette.newChat'),
      icon: <Plus />,
      shortcut: modifierShortcut(symbol, 'J'),
      run: () => {
        handleNewChat()
        navigate(paths.chatHome)
      },
    },
    { id: 'nav-assistant', label: t('sidebar.assistant'), icon: <Assistant className="size-4" />, run: () => navigate(paths.chatHome) },
    { id: 'nav-docs', label: t('sidebar.docs'), icon: <Docs className="size-4" />, run: () => navigate(paths.docsHome) },
    { id: 'nav-skills', label: t('sidebar.skills'), icon: <Lightning />, run: openOnly(openSkills) },
    { id: 'nav-contexts', label: t('sidebar.contexts'), icon: <Books />, run: openOnly(openContexts) },
    { id: 'nav-recap', label: t('sidebar.recap'), icon: <Recap className="size-4" />, run: () => navigate(ROUTES.recap) },
    { id: 'nav-notes', label: t('commandPalette.notes'), icon: <FolderSimple />, run: () => navigate(ROUTES.notes) },
    { id: 'nav-routines', label: t('commandPalette.routines'), icon: <ArrowsClockwise />, run: () => navigate(ROUTES.tasks) },
    { id: 'nav-explore', label: t('commandPalette.explore'), icon: <Compass />, run: () => navigate(ROUTES.explore) },
    { id: 'settings', label: t('commandPalette.settings'), icon: <Gear />, run: () => navigate(paths.settingsProfile) },
    { id: 'settings-keys', label: t('commandPalette.keys'), icon: <Key />, run: () => navigate(paths.settingsKeys) },
    {
      id: 'toggle-theme',
      label: t('commandPalette.toggleTheme'),
      icon: theme === 'dark' ? <Sun /> : <Moon />,
      run: () => setTheme(theme === 'dark' ? 'light' : 'dark'),
    },
  ]
  if (conversations.length > 0) {
    actions.push({
      id: 'delete-all',
      label: t('sidebar.deleteAllHistory'),
      icon: <Trash className="text-destructive" />,
      destructive: true,
      run: () => dispatchPageEvent(PAGE_EVENTS.deleteAllConversations),
    })
  }

  const { listed, archived } = paletteConversationLists(conversations, search)

  return (
    <CommandDialog open={open} onOpenChange={setOpenState} title={t('commandPalette.title')}>
      <CommandInput placeholder={t('commandPalette.placeholder')} value={search} onValueChange={setSearch} />
      <CommandList>
        <CommandEmpty>{t('commandPalette.noResults')}</CommandEmpty>
        <CommandGroup heading={t('commandPalette.actions')}>
          {actions.map((a) => (
            <CommandItem
              key={a.id}
              value={a.label}
              data-testid={`palette-${a.id}`}
              className={a.destructive ? 'text-destructive data-[selected=true]:text-destructive' : undefined}
              onSelect={() => run(a.run)}
            >
              {a.icon}
              <span>{a.label}</span>
              {a.shortcut && <CommandShortcut>{a.shortcut}</CommandShortcut>}
            </CommandItem>
          ))}
        </CommandGroup>
        <ConversationGroup heading={t('commandPalette.conversations')} icon={<ChatCircle />} conversations={listed} onOpen={openConversation} />
        {search !== '' && (
          <ConversationGroup heading={t('commandPalette.archive')} icon={<Archive />} conversations={archived} onOpen={openConversation} />
        )}
      </CommandList>
    </CommandDialog>
  )
}
