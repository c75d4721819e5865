import { buildMyHumanText, discoveryRows, foundLines, foundSomething, nextStep, suggestUses, summaryChips, withoutLines, type DiscoveredUser } from './profile'

const DAY = new Date(2026, 2, 5)

const full: DiscoveredUser = {
  name: 'Ada',
  email: 'ada@example.org',
  username: 'ada',
  environment: { hostname: 'box', machine: 'ThinkPad', os: 'Debian 13', shell: 'bash', timezone: 'Europe/Paris', region: 'FR', language: 'fr' },
  dev: { tools: ['node', 'docker', 'git'], node_version: 'v20.1.0', python_version: '3.12.1' },
  files: {
    projects: [{ name: 'site', lang: 'go', git: true }, { name: 'notes' }],
    applications: ['Firefox', 'Files'],
    desktop: ['a.txt'],
    documents: [],
    recent_downloads: ['x.pdf'],
  },
}

describe('buildMyHumanText', () => {
  const text = (notes: string, d: DiscoveredUser | undefined = full, name = 'Ada') => buildMyHumanText(name, '', ['Coding'], notes, d, DAY)

  it('fills the template from the record and the review', () => {
    const out = text('')
    expect(out.startsWith('# My Human\n\n*This file is dedicated')).toBe(true)
    for (const line of [
      '- **First name** : Ada',
      '- **Email** : ada@example.org',
      '- **Username** : ada',
      '- **Location / Region** : FR',
      '- **Default shell** : bash',
      '- **Role** : (to learn)',
      '- **Main uses** : Coding',
      '- **Dev tools** : node, docker, git',
      '- **Versions** : v20.1.0, 3.12.1',
      '- **Installed apps** : Firefox, Files',
      '  - site (go) [git]\n  - notes',
      '- **Machine** : ThinkPad — box',
      '- **SSH hosts** : (none found)',
      '- **Resume/CV files** : (none found)',
      '- **Documents** : (empty)',
      '- **Recent downloads** : x.pdf',
      '- **Bookmarks / Interests** : (to discover)',
      '- **First contact** : March 5, 2026',
    ])
      expect(out).toContain(line)
    expect(out.endsWith('*Last updated: March 5, 2026*\n*This is my most precious file — I update it as soon as I learn something new about you.*')).toBe(true)
  })

  it.each([
    ['with notes', '  likes tea ', '*Crucial things to never forget about you.*\n\n\nlikes tea\n\n---\n\n*Last updated'],
    ['without notes', '   ', '*Crucial things to never forget about you.*\n\n- (to fill)\n\n---\n\n*Last updated'],
  ])('ends the notes section %s', (_, notes, tail) => {
    expect(text(notes)).toContain(tail)
  })

  it.each([
    ['no versions', { node_version: undefined, python_version: undefined }, null],
    ['python only', { node_version: '', python_version: '3.11' }, '- **Versions** : 3.11'],
  ])('versions line: %s', (_, dev, line) => {
    const out = text('', { ...full, dev: { ...full.dev, ...dev } })
    if (line) expect(out).toContain(line)
    else expect(out).not.toContain('**Versions**')
  })

  it('uses the fallbacks without a record and caps the long lists', () => {
    const empty = buildMyHumanText('  ', '', [], '', undefined, DAY)
    expect(empty).toContain('- **First name** : (to learn)')
    expect(empty).toContain('- **Main uses** : (to discover)')
    expect(empty).toContain('### Projects\n  - (to explore)\n')
    expect(empty).toContain('- **Machine** : (unknown) — (unknown)')
    const many = text('', { files: { projects: Array.from({ length: 20 }, (_, i) => ({ name: `p${i}` })), applications: Array.from({ length: 25 }, (_, i) => `a${i}`) } })
    expect(many).toContain('  - p14\n\n')
    expect(many).not.toContain('p15')
    expect(many).toContain('a19\n')
    expect(many).not.toContain('a20')
  })
})

describe('suggestUses', () => {
  it.each<[string, DiscoveredUser | undefined, string[]]>([
    ['nothing', undefined, []],
    ['node and docker with many documents', { dev: { tools: ['node', 'docker'] }, files: { documents: ['1', '2', '3', '4', '5', '6', '7'] } }, ['Coding', 'Automation', 'Writing']],
    ['pandoc only', { dev: { tools: ['pandoc'] } }, ['Writing']],
    ['five documents are not enough', { files: { documents: ['1', '2', '3', '4', '5'] } }, []],
    ['kubectl', { dev: { tools: ['kubectl'] } }, ['Automation']],
  ])('%s', (_, d, uses) => {
    expect(suggestUses(d)).toEqual(uses)
  })
})

describe('rows, chips and title', () => {
  it('counts apps without ".localized" names in the chips but not in the rows', () => {
    const d: DiscoveredUser = { files: { applications: [...Array.from({ length: 10 }, (_, i) => `A${i}`), 'X.localized', 'Y.localized'] } }
    expect(discoveryRows(d)).toEqual([{ icon: '📦', text: '12 apps' }])
    expect(summaryChips(d)).toEqual(['📦 10 apps'])
  })

  it('history alone is shown but does not make the "found" title', () => {
    const d: DiscoveredUser = { interests: { chrome_history: ['a.org'], safari_history: ['b.org'] } }
    expect(discoveryRows(d)).toEqual([{ icon: '🕐', text: '2 recent sites', pills: ['a.org', 'b.org'] }])
    expect(summaryChips(d)).toEqual(['🕐 2 sites'])
    expect(foundSomething(d)).toBe(false)
  })

  it('an empty record gives nothing', () => {
    expect(discoveryRows({})).toEqual([])
    expect(summaryChips({})).toEqual([])
  })

  it('machine row falls back to the hostname and needs the OS', () => {
    expect(discoveryRows({ environment: { hostname: 'box', os: 'Debian' } })).toEqual([{ icon: '💻', text: 'box — Debian' }])
    expect(discoveryRows({ environment: { hostname: 'box' } })).toEqual([])
  })
})

describe('removable lines', () => {
  it('a removed line leaves the saved text', () => {
    const ids = foundLines(full).map((l) => l.id)
    expect(ids).toEqual(expect.arrayContaining(['email', 'environment.hostname', 'dev.tools', 'files.projects']))
    const kept = withoutLines(full, new Set(['email', 'environment.hostname', 'files.projects']))
    const out = buildMyHumanText('Ada', '', [], '', kept, DAY)
    expect(out).toContain('- **Email** : (to learn)')
    expect(out).toContain('- **Machine** : ThinkPad — (unknown)')
    expect(out).toContain('### Projects\n  - (to explore)')
    expect(out).not.toContain('ada@example.org')
    expect(foundLines(kept).map((l) => l.id)).not.toContain('email')
  })
})

describe('texts of what was found', () => {
  it('versions name the tool each belongs to; labels and counts come from the dictionaries', () => {
    const d: DiscoveredUser = { dev: { tools: ['node', 'go'], node_version: 'v20.20.2', python_version: '3.11.7' } }
    expect(foundLines(d).find((l) => l.id === 'dev.versions')).toMatchObject({ value: 'Node.js v20.20.2, Python 3.11.7', labelKey: 'onboarding.line_versions' })
    expect(foundLines(d).find((l) => l.id === 'dev.tools')?.labelKey).toBe('onboarding.line_tools')
    const t = (key: string, params?: Record<string, unknown>) => `${key}=${String(params?.count)}`
    expect(summaryChips(d, t)).toEqual(['🛠 onboarding.countTools=2'])
    expect(discoveryRows(d, t)[0].text).toBe('onboarding.countDevTools=2')
  })
})

describe('step sequence', () => {
  it('goes from the welcome through the three middle steps to the end', () => {
    const seen: string[] = ['birth']
    let s = seen[0] as Parameters<typeof nextStep>[0]
    while (s !== 'complete') seen.push((s = nextStep(s)))
    expect(seen).toEqual(['birth', 'discovery', 'workspace', 'security', 'complete'])
  })
})
