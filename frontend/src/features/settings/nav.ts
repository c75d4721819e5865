// The settings navigation: its entries and which one is active.
import type { TextKey } from '@/i18n/texts'
import { paths } from '@/lib/routes'

export type NavSection = 'personal' | 'team' | 'system'

export interface NavEntrySpec {
  id: string
  labelKey: TextKey
  path?: string
  section: NavSection
}

/** The entries in display order; the team entry only while signed in. */
export function navEntries(authenticated: boolean): NavEntrySpec[] {
  const entries: NavEntrySpec[] = [
    { id: 'profile', labelKey: 'settings.profileTab', path: '/settings/profile/', section: 'personal' },
    { id: 'integrations', labelKey: 'settings.integrationsTab', path: '/settings/integrations/', section: 'personal' },
    { id: 'memory', labelKey: 'settings.memoryTab', section: 'personal' },
  ]
  if (authenticated) entries.push({ id: 'organisation', labelKey: 'settings.organisationTab', path: '/settings/organisation/', section: 'team' })
  entries.push(
    { id: 'security', labelKey: 'settings.securityTab', path: '/settings/security/', section: 'system' },
    { id: 'agent', labelKey: 'settings.agentTab', path: '/settings/agent/', section: 'system' },
    { id: 'keys', labelKey: 'settings.keysTab', path: paths.settingsKeys, section: 'system' },
    { id: 'about', labelKey: 'settings.aboutTab', path: '/settings/about/', section: 'system' },
  )
  return entries
}

/** An entry with a path is active on that path with or without its trailing "/". */
export function isNavActive(path: string | undefined, pathname: string): boolean {
  if (!path) return false
  return pathname === path || pathname === path.replace(/\/$/, '')
}
