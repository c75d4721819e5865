import { MagnifyingGlass } from '@phosphor-icons/react'
import { m } from 'motion/react'
import { useCallback, useEffect, useState, type ReactNode } from 'react'
import { Link, useLocation, useNavigate } from 'react-router'
import { Assistant, Docs, Recap } from '@/components/brand/illustrations'
import { ConfirmDialog } from '@/components/ui/alert-dialog'
import { Kbd } from '@/components/ui/kbd'
import { useDocumentTheme } from '@/components/ui/use-document-theme'
import { useChatActions, useUIContext, useConversationSelection } from '@/features/chat'
import { ConversationHistory } from '@/features/history'
import { useMediaActions, useMediaState } from '@/features/media'
import { AccountMenu } from '@/features/organisations'
import { useI18n } from '@/i18n/i18n'
import { PAGE_EVENTS, dispatchPageEvent } from '@/lib/appEvents'
import { modifierShortcut, useModifierKeyLabel } from '@/lib/platform'
import { paths, ROUTES, sectionOf } from '@/lib/routes'
import { cn } from '@/lib/utils'

export const SIDEBAR_WIDTH = 256
export const SIDEBAR_COLLAPSED_WIDTH = 52

interface NavProps {
  icon: ReactNode
  label: string
  collapsed: boolean
}

const itemClass = (collapsed: boolean, active = false) =>
  cn(
    'group/nav flex items-center rounded-lg text-sm text-sidebar-foreground hover:bg-sidebar-accent',
    collapsed ? 'mx-auto size-9 justify-center' : 'w-full gap-2 p-2',
    active && 'bg-sidebar-accent font-semibold',
  )

function NavIcon({ children, collapsed, active }: { children: ReactNode; collapsed: boolean; active?: boolean }) {
  return (
    <span
      className={cn(
        'flex shrink-0 items-center justify-center group-hover/nav:opacity-100',
        collapsed ? 'size-[22px] [&>*]:size-[22px]' : 'size-5 [&>*]:size-5',
        !active && 'opacity-60',
      )}
    >
      {children}
    </span>
  )
}

export function NavItem({ to, icon, label, active, collapsed, onClick }: NavProps & { to: string; active: boolean; onClick?: () => void }) {
  return (
    <Link
      to={to}
      title={collapsed ? label : undefined}
      aria-current={active ? 'page' : undefined}
      data-active={active || undefined}
      className={itemClass(collapsed, active)}
      onClick={onClick}
    >
      <NavIcon collapsed={collapsed} active={active}>
        {icon}
      </NavIcon>
      {!collapsed && <span className="truncate">{label}</span>}
    </Link>
  )
}

export function NavButton({ onClick, icon, label, collapsed }: NavProps & { onClick: () => void }) {
  return (
    <button type="button" title={collapsed ? label : undefined} aria-label={label} className={itemClass(collapsed)} onClick={onClick}>
      <NavIcon collapsed={collapsed}>{icon}</NavIcon>
      {!collapsed && <span className="truncate">{label}</span>}
    </button>
  )
}

/** The assistant's entry: on the chat page it starts a new chat. */
function AssistantNavItem({ active, collapsed, dark }: { active: boolean; collapsed: boolean; dark: boolean }) {
  const { t } = useI18n()
  const { handleNewChat } = useChatActions()
  return (
    <NavItem
      to={paths.chatHome}
      label={t('sidebar.assistant')}
      icon={dark ? <img src="/icons-dark-assistant.svg" alt="" /> : <Assistant />}
      active={active}
      collapsed={collapsed}
      onClick={() => {
        if (active) handleNewChat()
      }}
    />
  )
}

/** The confirmation before every conversation is deleted, opened by the page event that asks for it. */
function DeleteAllConfirm() {
  const { t } = useI18n()
  const navigate = useNavigate()
  const { deleteAllConversations } = useConversationSelection()
  const [open, setOpen] = useState(false)

  useEffect(() => {
    const ask = () => setOpen(true)
    window.addEventListener(PAGE_EVENTS.deleteAllConversations, ask)
    return () => window.removeEventListener(PAGE_EVENTS.deleteAllConversations, ask)
  }, [])

  const confirm = useCallback(() => {
    deleteAllConversations()
    navigate(paths.chatHome)
  }, [deleteAllConversations, navigate])

  return (
    <ConfirmDialog
      open={open}
      onOpenChange={setOpen}
      title={t('sidebar.deleteAllConfirmTitle')}
      description={t('sidebar.deleteAllConfirmMessage')}
      cancelLabel={t('common.cancel')}
      confirmLabel={t('sidebar.deleteAll')}
      onConfirm={confirm}
    />
  )
}

// What follows the conversations (the assistant's entry, the delete-all confirmation) lives in pieces of
// its own, so a message sent or a conversation opened does not render the whole sidebar.
export function Sidebar() {
  const { t } = useI18n()
  const { pathname } = useLocation()
  const { sidebarCollapsed: collapsed, toggleSidebar } = useUIContext()
  const { isSpeaking } = useMediaState()
  const { stopSpeaking } = useMediaActions()
  const symbol = useModifierKeyLabel()
  const theme = useDocumentTheme()
  const section = sectionOf(pathname)
  const dark = theme === 'dark'

  const openPalette = () => dispatchPageEvent(PAGE_EVENTS.openCommandPalette)

  return (
    <m.aside
      data-testid="sidebar"
      data-collapsed={collapsed || undefined}
      className="flex h-full shrink-0 flex-col overflow-hidden border-r bg-sidebar text-sidebar-foreground"
      initial={{ opacity: 0, x: -20 }}
      animate={{ opacity: 1, x: 0, width: collapsed ? SIDEBAR_COLLAPSED_WIDTH : SIDEBAR_WIDTH }}
      transition={{ duration: 0.2, ease: 'easeInOut' }}
      style={{ width: collapsed ? SIDEBAR_COLLAPSED_WIDTH : SIDEBAR_WIDTH }}
    >
      <AccountMenu collapsed={collapsed} isSpeaking={isSpeaking} stopSpeaking={stopSpeaking} toggleSidebar={toggleSidebar} />
      <nav className={cn('flex flex-col gap-0.5 border-y py-2', collapsed ? 'px-1' : 'px-2')}>
        {collapsed && <NavButton onClick={openPalette} icon={<MagnifyingGlass />} label={t('sidebar.search')} collapsed />}
        <AssistantNavItem active={section === 'chat'} collapsed={collapsed} dark={dark} />
        <NavItem
          to={paths.docsHome}
          label={t('sidebar.docs')}
          icon={dark ? <img src="/icons-dark-docs.svg" alt="" /> : <Docs />}
          active={section === 'docs'}
          collapsed={collapsed}
        />
        <NavItem to={ROUTES.recap} label={t('sidebar.recap')} icon={<Recap />} active={section === 'recap'} collapsed={collapsed} />
      </nav>
      {collapsed ? (
        <div className="flex-1" />
      ) : (
        <>
          <div className="px-2 pt-2">
            <button
              type="button"
              data-testid="sidebar-search"
              className="flex w-full items-center gap-2 rounded-lg border bg-sidebar-control-surface px-2 py-1.5 text-sm text-muted-foreground hover:text-foreground"
              onClick={openPalette}
            >
              <MagnifyingGlass size={16} />
              <span className="flex-1 text-left">{t('sidebar.search')}</span>
              <Kbd>{modifierShortcut(symbol, 'K')}</Kbd>
            </button>
          </div>
          <ConversationHistory />
        </>
      )}
      <DeleteAllConfirm />
    </m.aside>
  )
}
