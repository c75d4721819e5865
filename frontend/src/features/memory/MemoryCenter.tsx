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
import { cn } from '@/lib/utils'
import { SoulSection } from './MemoryTexts'
import { CompanyProfileSection, UserProfileSection } from './Profiles'
import { DeepMemorySection, MemoryEntrySection } from './WorkerMemory'

export interface MemorySection {
  id: string
  defaultLabel: string
  icon: Icon
  section: 'personal' | 'company' | 'system'
  disabled?: boolean
}

export const memorySections: MemorySection[] = [
  { id: 'userProfile', defaultLabel: 'Profile', icon: UserCircle, section: 'personal' },
  { id: 'deepMemory', defaultLabel: 'Deep Memory', icon: ClipboardText, section: 'personal' },
  { id: 'projects', defaultLabel: 'Projects', icon: Stack, section: 'personal' },
  { id: 'contacts', defaultLabel: 'Contacts', icon: AddressBook, section: 'personal' },
  { id: 'skills', defaultLabel: 'Skills', icon: BookOpen, section: 'personal' },
  { id: 'companyProfile', defaultLabel: 'Company', icon: BuildingOffice, section: 'company' },
  { id: 'sharedProjects', defaultLabel: 'Shared Projects', icon: UsersThree, section: 'company', disabled: true },
  { id: 'news', defaultLabel: 'News', icon: Newspaper, section: 'company', disabled: true },
  { id: 'soul', defaultLabel: 'Soul', icon: Sparkle, section: 'system' },
  { id: 'computer', defaultLabel: 'Computer', icon: HardDrives, section: 'system' },
]

const GROUPS: { section: MemorySection['section']; heading: string }[] = [
  { section: 'personal', heading: 'Personal' },
  { section: 'company', heading: 'Organization' },
  { section: 'system', heading: 'System' },
]

const DEFAULT_SECTION = 'userProfile'

/** The section a request opens: an enabled row of the table, else the profile. */
export function firstSection(requested: string | undefined): string {
  const row = memorySections.find((s) => s.id === requested)
  return row && !row.disabled ? row.id : DEFAULT_SECTION
}

export function MemoryNavItem({ category, isActive, onSelect }: { category: MemorySection; isActive: boolean; onSelect: (id: string) => void }) {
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
      <span className="min-w-0 flex-1 truncate">{category.defaultLabel}</span>
      {category.disabled && (
        <Badge variant="ghost" className="text-[10px]">
          Soon
        </Badge>
      )}
    </button>
  )
}

export function MemorySectionBody({ category }: { category: MemorySection }) {
  switch (category.id) {
    case 'userProfile':
      return <UserProfileSection />
    case 'deepMemory':
      return <DeepMemorySection />
    case 'projects':
      return (
        <MemoryEntrySection
          memoryCategory="projects"
          title="Projects"
          subtitle="Project knowledge stored by WYK"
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
          title="Computer"
          subtitle="System knowledge stored by WYK"
          icon={<HardDrives weight="fill" className="size-5 text-primary" />}
          emptyIcon={<HardDrives weight="duotone" />}
        />
      )
    default:
      return null
  }
}

export function MemoryCenter({ initialCategory }: { initialCategory?: string }) {
  const [selected, setSelected] = useState(() => firstSection(initialCategory))
  const row = memorySections.find((s) => s.id === selected) ?? memorySections.find((s) => s.id === DEFAULT_SECTION)!
  return (
    <div className="flex h-full w-full overflow-hidden" data-testid="memory-center">
      <nav aria-label="Memory sections" className="flex w-56 shrink-0 flex-col gap-1 overflow-y-auto border-r bg-sidebar p-3 text-sidebar-foreground">
        <h2 className="px-2 pb-2 text-sm font-semibold">Memory Center</h2>
        {GROUPS.map(({ section, heading }) => {
          const rows = memorySections.filter((s) => s.section === section)
          if (rows.length === 0 && section !== 'personal') return null
          return (
            <div key={section} className="flex flex-col gap-0.5 pb-2">
              <h3 className="px-2 py-1 text-[11px] font-medium tracking-wide text-muted-foreground uppercase">{heading}</h3>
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
