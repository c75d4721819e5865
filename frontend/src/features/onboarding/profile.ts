// What the first-run flow derives from the discovery record: rows, summary chips, suggested uses, the lines
// the user may drop before saving, and the profile text kept in memory as "my_human".
import type { TextKey } from '@/i18n/texts'

export interface Project {
  name: string
  lang?: string
  git?: boolean
}

export interface DiscoveredUser {
  name?: string
  email?: string
  username?: string
  environment?: Partial<Record<'timezone' | 'hostname' | 'machine' | 'os' | 'shell' | 'region' | 'language', string>>
  dev?: { tools?: string[]; node_version?: string; python_version?: string }
  files?: {
    projects?: Project[]
    applications?: string[]
    ssh_hosts?: string[]
    desktop?: string[]
    documents?: string[]
    recent_downloads?: string[]
  }
  interests?: Partial<Record<'chrome_bookmarks' | 'safari_bookmarks' | 'chrome_history' | 'safari_history' | 'resume_files', string[]>>
  /** Facts of the computer scan no field above holds; the scan keeps only those the user kept here. */
  computer?: Partial<Record<ComputerFact, string>>
}

type ComputerFact = 'processor' | 'memory' | 'disk' | 'desktop' | 'workspace_folder'


type Translate = (key: TextKey, params?: Record<string, unknown>) => string

export const usageCategories = ['Coding', 'Writing', 'Research', 'Data Analysis', 'Learning', 'Creative Projects', 'Automation', 'Planning'] as const

/** What a use category is called on screen; the profile text keeps the English name. */
export const usageLabelKeys: Record<(typeof usageCategories)[number], TextKey> = {
  Coding: 'onboarding.use_coding',
  Writing: 'onboarding.use_writing',
  Research: 'onboarding.use_research',
  'Data Analysis': 'onboarding.use_dataAnalysis',
  Learning: 'onboarding.use_learning',
  'Creative Projects': 'onboarding.use_creativeProjects',
  Automation: 'onboarding.use_automation',
  Planning: 'onboarding.use_planning',
}

const CODING_TOOLS = ['node', 'python3', 'go', 'rustc', 'java', 'swift', 'ruby', 'php']
const AUTOMATION_TOOLS = ['docker', 'kubectl', 'terraform']

const list = <T>(v: T[] | undefined): T[] => (Array.isArray(v) ? v : [])
const text = (v: string | undefined): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined)

export function suggestUses(d: DiscoveredUser | undefined): string[] {
  const tools = list(d?.dev?.tools)
  const out: string[] = []
  if (tools.some((t) => CODING_TOOLS.includes(t))) out.push('Coding')
  if (tools.some((t) => AUTOMATION_TOOLS.includes(t))) out.push('Automation')
  if (tools.includes('pandoc') || list(d?.files?.documents).length > 5) out.push('Writing')
  return out
}

const bookmarks = (d: DiscoveredUser | undefined) => [...list(d?.interests?.chrome_bookmarks), ...list(d?.interests?.safari_bookmarks)]
const history = (d: DiscoveredUser | undefined) => [...list(d?.interests?.chrome_history), ...list(d?.interests?.safari_history)]

const englishCounts: Record<string, string> = {
  'onboarding.countTools': 'tools',
  'onboarding.countDevTools': 'dev tools',
  'onboarding.countProjects': 'projects',
  'onboarding.countApps': 'apps',
  'onboarding.countBookmarks': 'bookmarks',
  'onboarding.countSites': 'sites',
  'onboarding.countRecentSites': 'recent sites',
}
/** "12 apps", or the interface language's text when a translator is given. */
const counted = (key: TextKey, count: number, t?: Translate) => (t ? t(key, { count }) : `${count} ${englishCounts[key]}`)

export interface DiscoveryRow {
  icon: string
  text: string
  pills?: string[]
}

export function discoveryRows(d: DiscoveredUser | undefined, t?: Translate): DiscoveryRow[] {
  if (!d) return []
  const rows: DiscoveryRow[] = []
  const name = text(d.name)
  if (name) rows.push({ icon: '👋', text: name })
  const machine = text(d.environment?.machine) ?? text(d.environment?.hostname)
  const os = text(d.environment?.os)
  if (machine && os) rows.push({ icon: '💻', text: `${machine} — ${os}` })
  const tools = list(d.dev?.tools)
  if (tools.length) rows.push({ icon: '🛠', text: counted('onboarding.countDevTools', tools.length, t), pills: tools.slice(0, 4) })
  const projects = list(d.files?.projects)
  if (projects.length) rows.push({ icon: '📁', text: counted('onboarding.countProjects', projects.length, t), pills: projects.slice(0, 3).map((p) => p.name) })
  const apps = list(d.files?.applications)
  if (apps.length) rows.push({ icon: '📦', text: counted('onboarding.countApps', apps.length, t) })
  const marks = bookmarks(d)
  if (marks.length) rows.push({ icon: '🔖', text: counted('onboarding.countBookmarks', marks.length, t) })
  const sites = history(d)
  if (sites.length) rows.push({ icon: '🕐', text: counted('onboarding.countRecentSites', sites.length, t), pills: sites.slice(0, 4) })
  return rows
}

export function spokenSummary(d: DiscoveredUser | undefined, t: Translate): string {
  if (!d) return ''
  const parts: string[] = []
  const name = text(d.name)
  if (name) parts.push(t('onboarding.discoveryNarrationName', { name }))
  const tools = list(d.dev?.tools).length
  if (tools) parts.push(t('onboarding.discoveryNarrationTools', { count: tools }))
  const projects = list(d.files?.projects).length
  if (projects) parts.push(t('onboarding.discoveryNarrationProjects', { count: projects }))
  const marks = bookmarks(d).length
  if (marks) parts.push(t('onboarding.discoveryNarrationBookmarks', { count: marks }))
  return parts.length ? `${parts.join('. ')}.` : ''
}

export function summaryChips(d: DiscoveredUser | undefined, t?: Translate): string[] {
  if (!d) return []
  const chips: string[] = []
  const add = (icon: string, n: number, key: TextKey) => n > 0 && chips.push(`${icon} ${counted(key, n, t)}`)
  add('🛠', list(d.dev?.tools).length, 'onboarding.countTools')
  add('📁', list(d.files?.projects).length, 'onboarding.countProjects')
  add('📦', list(d.files?.applications).filter((a) => !a.endsWith('.localized')).length, 'onboarding.countApps')
  add('🔖', bookmarks(d).length, 'onboarding.countBookmarks')
  add('🕐', history(d).length, 'onboarding.countSites')
  return chips
}

/** The review title: the "found" heading only when tools, projects, apps or bookmarks were found. */
export function foundSomething(d: DiscoveredUser | undefined): boolean {
  return list(d?.dev?.tools).length + list(d?.files?.projects).length + list(d?.files?.applications).length + bookmarks(d).length > 0
}

/** One removable line of what was found; `drop` gives the record without it. */
export interface FoundLine {
  id: string
  label: string
  /** The label's text in the dictionaries. */
  labelKey: TextKey
  value: string
  drop: (d: DiscoveredUser) => DiscoveredUser
}

const withKeys = (lines: Omit<FoundLine, 'labelKey'>[]): FoundLine[] =>
  lines.map((l) => ({ ...l, labelKey: `onboarding.line_${l.id.split('.').pop()}` as TextKey }))

export function foundLines(d: DiscoveredUser | undefined): FoundLine[] {
  if (!d) return []
  const lines: Omit<FoundLine, 'labelKey'>[] = []
  const top = (id: 'name' | 'email' | 'username', label: string) => {
    const v = text(d[id])
    if (v) lines.push({ id, label, value: v, drop: (r) => ({ ...r, [id]: undefined }) })
  }
  top('name', 'Name')
  top('email', 'Email')
  top('username', 'Username')
  const envLabels = { hostname: 'Hostname', machine: 'Machine', os: 'OS', shell: 'Shell', timezone: 'Timezone', region: 'Region', language: 'Language' } as const
  for (const [key, label] of Object.entries(envLabels) as [keyof typeof envLabels, string][]) {
    const v = text(d.environment?.[key])
    if (v) lines.push({ id: `environment.${key}`, label, value: v, drop: (r) => ({ ...r, environment: { ...r.environment, [key]: undefined } }) })
  }
  const tools = list(d.dev?.tools)
  if (tools.length) lines.push({ id: 'dev.tools', label: 'Dev tools', value: tools.join(', '), drop: (r) => ({ ...r, dev: { ...r.dev, tools: [] } }) })
  // each version with the tool it belongs to
  const node = text(d.dev?.node_version)
  const python = text(d.dev?.python_version)
  const versions = [node && `Node.js ${node}`, python && `Python ${python}`].filter(Boolean).join(', ')
  if (versions) lines.push({ id: 'dev.versions', label: 'Versions', value: versions, drop: (r) => ({ ...r, dev: { ...r.dev, node_version: undefined, python_version: undefined } }) })
  const fileLabels = { projects: 'Projects', applications: 'Installed apps', ssh_hosts: 'SSH hosts', desktop: 'Desktop', documents: 'Documents', recent_downloads: 'Recent downloads' } as const
  for (const [key, label] of Object.entries(fileLabels) as [keyof typeof fileLabels, string][]) {
    const items = list(d.files?.[key] as (string | Project)[] | undefined)
    if (items.length) {
      const value = items.map((i) => (typeof i === 'string' ? i : i.name)).join(', ')
      lines.push({ id: `files.${key}`, label, value, drop: (r) => ({ ...r, files: { ...r.files, [key]: [] } }) })
    }
  }
  const computerLabels: Record<ComputerFact, [string, string]> = {
    processor: ['processor', 'Processor'],
    memory: ['memory', 'Memory'],
    disk: ['disk', 'Disk'],
    desktop: ['desktop_session', 'Desktop session'],
    workspace_folder: ['workspace_folder', 'Workspace folder'],
  }
  for (const [key, [id, label]] of Object.entries(computerLabels) as [ComputerFact, [string, string]][]) {
    const v = text(d.computer?.[key])
    if (v) lines.push({ id: `computer.${id}`, label, value: v, drop: (r) => ({ ...r, computer: { ...r.computer, [key]: undefined } }) })
  }
  const interestLabels = { chrome_bookmarks: 'Chrome bookmarks', safari_bookmarks: 'Safari bookmarks', chrome_history: 'Chrome history', safari_history: 'Safari history', resume_files: 'Resume files' } as const
  for (const [key, label] of Object.entries(interestLabels) as [keyof typeof interestLabels, string][]) {
    const items = list(d.interests?.[key])
    if (items.length) lines.push({ id: `interests.${key}`, label, value: items.join(', '), drop: (r) => ({ ...r, interests: { ...r.interests, [key]: [] } }) })
  }
  return withKeys(lines)
}

/** The keys of the computer scan's facts that the reviewed record still holds: the scan gathers only these. */
export function keptComputerFacts(d: DiscoveredUser | undefined): string[] {
  if (!d) return []
  const env = d.environment ?? {}
  const held: [string, unknown][] = [
    ['operating_system', text(env.os)],
    ['hostname', text(env.hostname)],
    ['shell', text(env.shell)],
    ['language', text(env.language)],
    ['timezone', text(env.timezone)],
    ['developer_tools', list(d.dev?.tools).length > 0],
    ...(['processor', 'memory', 'disk', 'desktop', 'workspace_folder'] as const).map((k): [string, unknown] => [k, text(d.computer?.[k])]),
  ]
  return held.filter(([, v]) => v).map(([k]) => k)
}

export function withoutLines(d: DiscoveredUser | undefined, removed: ReadonlySet<string>): DiscoveredUser | undefined {
  if (!d) return d
  return foundLines(d).reduce((r, line) => (removed.has(line.id) ? line.drop(r) : r), d)
}

export function longDate(date: Date): string {
  return date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' })
}

export function buildMyHumanText(firstName: string, role: string, uses: string[], notes: string, d: DiscoveredUser | undefined, now: Date = new Date()): string {
  const or = (v: string | undefined, fallback: string) => (v && v !== '' ? v : fallback)
  const joined = (items: string[], n?: number) => (n === undefined ? items : items.slice(0, n)).join(', ')
  const env = d?.environment ?? {}
  const shell = or(text(env.shell), '(unknown)')
  const date = longDate(now)
  const versions = [text(d?.dev?.node_version), text(d?.dev?.python_version)].filter(Boolean).join(', ')
  const projects = list(d?.files?.projects)
    .slice(0, 15)
    .map((p) => `  - ${p.name}${p.lang ? ` (${p.lang})` : ''}${p.git === true ? ' [git]' : ''}`)
    .join('\n')
  const trimmedNotes = notes.trim()
  const lines = [
    '# My Human',
    '',
    '*This file is dedicated to the person I live with. Filling it and keeping it up to date is my priority — the better I know you, the better I can help.*',
    '',
    '---',
    '',
    '## Who are you?',
    '',
    '### Identity',
    `- **First name** : ${or(firstName.trim(), '(to learn)')}`,
    '- **Last name** : (to learn)',
    `- **Email** : ${or(text(d?.email), '(to learn)')}`,
    `- **Username** : ${or(text(d?.username), '(unknown)')}`,
    '- **Nickname(s)** : (to discover)',
    '',
    '### Personal life',
    '- **Age / Date of birth** : (to learn)',
    '- **Situation** : (to discover)',
    `- **Location / Region** : ${or(text(env.region), '(to note)')}`,
    `- **Timezone** : ${or(text(env.timezone), '(to note)')}`,
    `- **Language** : ${or(text(env.language), '(to note)')}`,
    '- **Background** : (to explore)',
    '',
    '---',
    '',
    '## How you work',
    '',
    '### Communication style',
    '- How you like to be spoken to : (to observe)',
    '- Preferred formality level : (to note)',
    '- When you prefer long vs short answers : (to learn)',
    '',
    '### Habits',
    '- **Typical schedule** : (to observe)',
    '- **Productive moments** : (to note)',
    '- **Downtime** : (to observe)',
    `- **Default shell** : ${shell}`,
    '',
    '### What drives you',
    '- What excites you : (to discover)',
    '- What frustrates you : (to note and avoid)',
    '- What helps you move forward : (to identify)',
    '',
    '---',
    '',
    '## Preferences',
    '',
    '### Work & Productivity',
    `- **Role** : ${or(role.trim(), '(to learn)')}`,
    `- **Main uses** : ${or(uses.join(', '), '(to discover)')}`,
    `- **Dev tools** : ${or(joined(list(d?.dev?.tools)), '(to discover)')}`,
    ...(versions ? [`- **Versions** : ${versions}`] : []),
    `- **Installed apps** : ${or(joined(list(d?.files?.applications), 20), '(to discover)')}`,
    '- Preferred tools : (to note)',
    '- Work methods : (to observe)',
    '- Preferred feedback style : (to discover)',
    '',
    '### Projects',
    or(projects, '  - (to explore)'),
    '',
    '### Personal tastes',
    '- Music : (to learn)',
    '- Food : (to note)',
    '- Hobbies : (to discover)',
    `- **Bookmarks / Interests** : ${or(joined(bookmarks(d), 15), '(to discover)')}`,
    `- **Recent browsing** : ${or(joined(history(d), 15), '(to discover)')}`,
    '',
    '---',
    '',
    '## Environment',
    `- **Machine** : ${or(text(env.machine), '(unknown)')} — ${or(text(env.hostname), '(unknown)')}`,
    `- **OS** : ${or(text(env.os), '(unknown)')}`,
    `- **Shell** : ${shell}`,
    `- **SSH hosts** : ${or(joined(list(d?.files?.ssh_hosts)), '(none found)')}`,
    `- **Resume/CV files** : ${or(joined(list(d?.interests?.resume_files)), '(none found)')}`,
    '',
    '### Filesystem snapshot',
    `- **Desktop** : ${or(joined(list(d?.files?.desktop), 10), '(empty)')}`,
    `- **Documents** : ${or(joined(list(d?.files?.documents), 10), '(empty)')}`,
    `- **Recent downloads** : ${or(joined(list(d?.files?.recent_downloads), 8), '(empty)')}`,
    '',
    '---',
    '',
    '## Our relationship',
    '',
    '### Our story together',
    `- **First contact** : ${date}`,
    '- **Key moments** : (to document)',
    "- **What we've accomplished** : (to celebrate)",
    '',
    "### What I've learned about you",
    '*(Personal notes on what works well between us)*',
    '',
    '- (to fill over time)',
    '',
    '### How to help you better',
    '*(What I observe about how to best serve you)*',
    '',
    '- (to discover)',
    '',
    '---',
    '',
    '## Important notes',
    '',
    '*Crucial things to never forget about you.*',
    '',
    ...(trimmedNotes ? ['', trimmedNotes] : ['- (to fill)']),
    '',
    '---',
    '',
    `*Last updated: ${date}*`,
    '*This is my most precious file — I update it as soon as I learn something new about you.*',
  ]
  return lines.join('\n')
}

export type StepId = 'birth' | 'discovery' | 'workspace' | 'security' | 'complete'

// The macOS automation permissions step is not built: no platform here asks for those permissions.
export const MIDDLE_STEPS: readonly StepId[] = ['discovery', 'workspace', 'security']

export function nextStep(current: StepId): StepId {
  if (current === 'birth') return 'discovery'
  const steps = MIDDLE_STEPS
  const i = steps.indexOf(current)
  return i >= 0 && i < steps.length - 1 ? steps[i + 1] : 'complete'
}
