import { Brain, Buildings, Gear, Info, Key, Lock, PlugsConnected, User, type Icon } from '@phosphor-icons/react'
import { Link, Outlet, useLocation } from 'react-router'
import { useAuthStatus } from '@/features/auth'
import { useMemoryDialog } from '@/features/knowledge'
import { useOrganisation } from '@/features/organisations'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { isNavActive, navEntries, type NavSection } from './nav'

const ICONS: Record<string, Icon> = {
  profile: User,
  integrations: PlugsConnected,
  memory: Brain,
  organisation: Buildings,
  security: Lock,
  agent: Gear,
  keys: Key,
  about: Info,
}

export interface SettingsNavEntry {
  id: string
  label: string
  icon: Icon
  path?: string
  onClick?: () => void
  section: NavSection
}

export function SettingsNavItem({ item, isActive }: { item: SettingsNavEntry; isActive: boolean }) {
  const Glyph = item.icon
  const className = cn(
    'flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm',
    isActive ? 'bg-sidebar-accent text-sidebar-accent-foreground' : 'text-sidebar-foreground hover:bg-sidebar-accent',
  )
  const icon = <Glyph weight="duotone" className={cn('size-4', isActive ? 'text-sidebar-accent-foreground' : 'text-muted-foreground')} />
  if (item.path) {
    return (
      <Link to={item.path} className={className} aria-current={isActive ? 'page' : undefined} data-testid={`settings-nav-${item.id}`}>
        {icon}
        {item.label}
      </Link>
    )
  }
  return (
    <button type="button" className={className} onClick={item.onClick} data-testid={`settings-nav-${item.id}`}>
      {icon}
      {item.label}
    </button>
  )
}

export default function SettingsLayout() {
  const { t } = useI18n()
  const { pathname } = useLocation()
  const auth = useAuthStatus()
  const org = useOrganisation()
  const { openMemory } = useMemoryDialog()
  const entries: SettingsNavEntry[] = navEntries(auth.data?.authenticated === true).map((e) => ({
    id: e.id,
    label: t(e.labelKey),
    icon: ICONS[e.id],
    path: e.path,
    section: e.section,
    onClick: e.id === 'memory' ? () => openMemory() : undefined,
  }))
  const organisation = org.data ?? null
  const heading = (section: NavSection) => {
    if (section === 'personal') return t('settings.personalSection')
    if (section === 'system') return t('settings.systemSection')
    return (
      <span className="flex items-center gap-1.5">
        {organisation?.picture_url && (
          <img src={organisation.picture_url} alt={organisation.name || t('settings.organizationSection')} className="size-4 rounded-full object-cover" />
        )}
        {t('settings.organizationSection')}
      </span>
    )
  }
  const sections: NavSection[] = ['personal', 'team', 'system']

  return (
    <div data-testid="settings-layout" className="flex h-full w-full min-h-0">
      <nav className="flex w-56 shrink-0 flex-col gap-4 overflow-y-auto border-r bg-sidebar p-3" aria-label={t('settings.title')}>
        <h1 className="px-2 text-lg font-semibold">{t('settings.title')}</h1>
        {sections.map((section) => {
          const items = entries.filter((e) => e.section === section)
          if (items.length === 0) return null
          return (
            <div key={section} className="flex flex-col gap-0.5" data-testid={`settings-section-${section}`}>
              <div className="px-2 pb-1 text-xs font-medium text-muted-foreground">{heading(section)}</div>
              {items.map((item) => (
                <SettingsNavItem key={item.id} item={item} isActive={isNavActive(item.path, pathname)} />
              ))}
            </div>
          )
        })}
      </nav>
      <main className="min-w-0 flex-1 overflow-y-auto">
        <Outlet />
      </main>
    </div>
  )
}
