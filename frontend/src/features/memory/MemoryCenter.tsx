// The memory centre: a navigation column of memory sections in three groups and the selected section's
// body; shown in a large dialog or embedded by the explorer.
import {
  AddressBook,
  BookOpen,
  BuildingOffice,
  ClipboardText,
  HardDrives,
  Newspaper,
  Sparkle,
  Stack,
  UserCircle,
  UsersThree,
  type Icon,
} from '@phosphor-icons/react'
import { useState } from 'react'
import { Badge } from '@/components/ui/badge'
import { ContactsPage } from '@/features/contacts'
import { SkillsPage } from '@/features/skills'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { SoulSection } from './MemoryTexts'
import { CompanyProfileSection, UserProfileSection } from './Profiles'
import { DeepMemorySection, MemoryEntrySection } from './WorkerMemory'

export interface MemorySection {
  id: string
  label: TextKey
  icon: Icon
  section: 'personal' | 'company' | 'system'
  disabled?: boolean
}

export const memorySections: MemorySection[] = [
  { id: 'userProfile', label: 'memory.sections.userProfile', icon: UserCircle, section: 'personal' },
  { id: 'deepMemory', label: 'memory.sections.deepMemory', icon: ClipboardText, section: 'personal' },
  { id: 'projects', label: 'memory.sections.projects', icon: Stack, section: 'personal' },
  { id: 'contacts', label: 'memory.sections.contacts', icon: AddressBook, section: 'personal' },
  { id: 'skills', label: 'memory.sections.skills', icon: BookOpen, section: 'personal' },
  { id: 'companyProfile', label: 'memory.sections.companyProfile', icon: BuildingOffice, section: 'company' },
  { id: 'sharedProjects', label: 'memory.sections.sharedProjects', icon: UsersThree, section: 'company', disabled: true },
  { id: 'news', label: 'memory.sections.news', icon: Newspaper, section: 'company', disabled: true },
  { id: 'soul', label: 'memory.sections.soul', icon: Sparkle, section: 'system' },
  { id: 'computer', label: 'memory.sections.computer', icon: HardDrives, section: 'system' },
]

const GROUPS: { section: MemorySection['section']; heading: TextKey }[] = [
  { section: 'personal', heading: 'memory.groups.personal' },
  { section: 'company', heading: 'memory.groups.company' },
  { section: 'system', heading: 'memory.groups.system' },
]

const DEFAULT_SECTION = 'userProfile'

/** The section a request opens: an enabled row of the table, else the profile. */
export function firstSection(requested: string | undefined): string {
  const row = memorySections.find((s) => s.id === requested)
  return row && !row.disabled ? row.id : DEFAULT_SECTION
}

export function MemoryNavItem({ category, isActive, onSelect }: { category: MemorySection; isActive: boolean; onSelect: (id: string) => void }) {
  const { t } = useI18n()
  const Icon = category.icon
  return (
    <button
      type="button"
      disabled={category.disabled}
      aria-current={isActive ? 'page' : undefined}
      onClick={() => onSelect(category.id)}
      className={cn(
        'flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm transition-colors hover:bg-sidebar-accent/60',
        isActive && 'bg-sidebar-accent text-sidebar-accent-foreground',
        category.disabled && 'cursor-not-allowed opacity-50 hover:bg-transparent',
      )}
    >
      <Icon size={16} weight={isActive ? 'fill' : 'duotone'} className="shrink-0" />
      <span className="min-w-0 flex-1 truncate">{t(category.label)}</span>
      {category.disabled && (
        <Badge variant="ghost" className="text-[10px]">
          {t('memory.soon')}
        </Badge>
      )}
    </button>
  )
}

export function MemorySectionBody({ category }: { category: MemorySection }) {
  const { t } = useI18n()
  switch (category.id) {
    case 'userProfile':
      return <UserProfileSection />
    case 'deepMemory':
      return <DeepMemorySection />
    case 'projects':
      return (
        <MemoryEntrySection
          memoryCategory="projects"
          title={t('memory.sections.projects')}
          subtitle={t('memory.projectsSubtitle')}
          emptyTitle={t('memory.projectsEmpty')}
          icon={<Stack weight="fill" className="size-5 text-primary" />}
          emptyIcon={<Stack weight="duotone" />}
        />
      )
    case 'contacts':
      return <ContactsPage />
    case 'skills':
      return <SkillsPage />
    case 'companyProfile':
      return <CompanyProfileSection />
    case 'soul':
      return <SoulSection />
    case 'computer':
      return (
        <MemoryEntrySection
          memoryCategory="computer"
          title={t('memory.sections.computer')}
          subtitle={t('memory.computerSubtitle')}
          emptyTitle={t('memory.computerEmpty')}
          icon={<HardDrives weight="fill" className="size-5 text-primary" />}
          emptyIcon={<HardDrives weight="duotone" />}
        />
      )
    default:
      return null
  }
}

export function MemoryCenter({ initialCategory }: { initialCategory?: string }) {
  const { t } = useI18n()
  const [selected, setSelected] = useState(() => firstSection(initialCategory))
  const row = memorySections.find((s) => s.id === selected) ?? memorySections.find((s) => s.id === DEFAULT_SECTION)!
  return (
    <div className="flex h-full w-full overflow-hidden" data-testid="memory-center">
      <nav aria-label={t('memory.sectionsNav')} className="flex w-56 shrink-0 flex-col gap-1 overflow-y-auto border-r bg-sidebar p-3 text-sidebar-foreground">
        <h2 className="px-2 pb-2 text-sm font-semibold">{t('memory.center')}</h2>
        {GROUPS.map(({ section, heading }) => {
          const rows = memorySections.filter((s) => s.section === section)
          if (rows.length === 0 && section !== 'personal') return null
          return (
            <div key={section} className="flex flex-col gap-0.5 pb-2">
              <h3 className="px-2 py-1 text-[11px] font-medium tracking-wide text-muted-foreground uppercase">{t(heading)}</h3>
              {rows.map((s) => (
                <MemoryNavItem key={s.id} category={s} isActive={s.id === row.id} onSelect={setSelected} />
              ))}
            </div>
          )
        })}
      </nav>
      <div className="relative min-w-0 flex-1 overflow-y-auto pt-4" data-testid="memory-section-body" data-section={row.id}>
        <MemorySectionBody key={row.id} category={row} />
      </div>
    </div>
  )
}
