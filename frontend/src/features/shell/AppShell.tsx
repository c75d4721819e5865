import type { ReactNode } from 'react'
import { NavLink } from 'react-router'
import { PageArea } from '@/app/AppRoutes'
import { Assistant, Docs, Recap } from '@/components/brand/illustrations'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

function navClass({ isActive }: { isActive: boolean }) {
  return cn(
    'flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm hover:bg-sidebar-accent',
    isActive && 'bg-sidebar-accent font-semibold',
  )
}

/**
 * The main window's frame. A plain column of links to the areas until the sidebar, history,
 * palette and banners are built.
 */
export function AppShell({ children }: { children: ReactNode }) {
  const { t } = useI18n()
  return (
    <div data-testid="app-shell" className="flex h-screen w-full overflow-hidden bg-background text-foreground">
      <nav className="flex w-64 shrink-0 flex-col gap-1 border-r bg-sidebar p-2 text-sidebar-foreground">
        <NavLink to="/chat/" className={navClass}>
          <Assistant className="size-5" />
          {t('sidebar.assistant')}
        </NavLink>
        <NavLink to="/docs/" className={navClass}>
          <Docs className="size-5" />
          {t('sidebar.docs')}
        </NavLink>
        <NavLink to="/recap" className={navClass}>
          <Recap className="size-5" />
          Recap
        </NavLink>
        <div className="flex-1" />
        <NavLink to="/settings" className={navClass} data-testid="nav-settings">
          {t('commandPalette.settings')}
        </NavLink>
      </nav>
      <PageArea>{children}</PageArea>
    </div>
  )
}
