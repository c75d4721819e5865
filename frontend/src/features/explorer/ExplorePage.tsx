// The explorer: projects, workspace files, slides, agents, contacts, memory and skills, with folder
// browsing, a preview panel and the file dialogs.
import { ArrowLeft, CaretRight, FolderOpen, HardDrives, MagnifyingGlass, Plus } from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useState, type ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { PageFrame, PageHeader } from '@/components/ui/page-frame'
import { useAuthStatus } from '@/features/auth'
import { useContacts, type Contact } from '@/features/contacts'
import { CenteredSpinner, TabButton, useExploreBrowse, useExploreRoots, type Breadcrumb } from '@/features/knowledge'
import { MemoryCenter } from '@/features/memory'
import { SkillsPage } from '@/features/skills'
import { useI18n } from '@/i18n/i18n'
import { AgentEditor } from './AgentEditor'
import { AgentList } from './AgentList'
import { useAgents, type Agent } from './api'
import { FolderEntryList, PreviewPanel, SlideList, type RootPath } from './entries'
import { ContactsSyncButton, ExplorerContactEditor, ExplorerContactGrid } from './ExplorerContacts'
import { FileDialogs, useFileDialogs } from './fileDialogs'
import { ProjectGrid } from './ProjectGrid'

type Tab = 'projects' | 'documents' | 'slides' | 'agents' | 'contacts' | 'memory' | 'skills'
type Editor<T> = { mode: 'create' } | { mode: 'edit'; item: T } | null

const has = (text: string | null | undefined, needle: string) => (text ?? '').toLowerCase().includes(needle)

export default function ExplorePage() {
  const { t } = useI18n()
  const [tab, setTab] = useState<Tab>('projects')
  const [search, setSearch] = useState('')
  const [folder, setFolder] = useState<RootPath | null>(null)
  const [preview, setPreview] = useState<RootPath | null>(null)
  const [agentEditor, setAgentEditor] = useState<Editor<Agent>>(null)
  const [contactEditor, setContactEditor] = useState<Editor<Contact>>(null)

  const signedIn = useAuthStatus().data?.authenticated === true
  const roots = useExploreRoots()
  const agents = useAgents()
  const contacts = useContacts(tab === 'contacts' && search !== '' ? search : undefined)
  const browse = useExploreBrowse(folder?.root ?? '', folder?.path ?? '', folder !== null)
  const files = useFileDialogs()

  const needle = search.toLowerCase()
  const projects = (roots.data?.projects ?? []).filter((p) => has(p.name, needle) || has(p.framework, needle))
  const slides = (roots.data?.slides ?? []).filter((s) => has(s.name, needle))
  const profiles = (agents.data?.profiles ?? []).filter(
    (a) => has(a.name, needle) || has(a.description, needle) || has(a.agent_id, needle),
  )
  const entries = (browse.data?.entries ?? []).filter((e) => has(e.name, needle))

  const openFolder = (root: string, path: string) => {
    setFolder({ root, path })
    setPreview(null)
    setSearch('')
  }
  const back = () => {
    setFolder(null)
    setPreview(null)
    setSearch('')
    if (tab === 'documents') setTab('projects')
  }
  const pickTab = (next: Tab) => {
    setTab(next)
    setSearch('')
    if (next === 'documents') openFolder('workspace', '')
  }
  const browsing = folder !== null

  let body: ReactNode = null
  const loading = browsing
    ? browse.isLoading
    : tab === 'agents'
      ? agents.isLoading
      : tab === 'contacts'
        ? contacts.isLoading
        : roots.isLoading
  if (loading) body = <CenteredSpinner className="py-16" />
  else if (browsing)
    body = (
      <FolderEntryList
        root={folder.root}
        entries={entries}
        activePath={preview?.path}
        onOpen={(e) => (e.is_dir ? openFolder(folder.root, e.path) : setPreview({ root: folder.root, path: e.path }))}
        onRename={(e) => files.askRename(folder.root, e)}
        onMove={(e) => files.askMove(folder.root, e)}
        onDelete={(e) => files.askDelete(folder.root, e)}
      />
    )
  else if (tab === 'projects') body = <ProjectGrid projects={projects} onProjectClick={(p) => openFolder('projects', p.path)} />
  else if (tab === 'agents')
    body = (
      <AgentList
        agents={profiles}
        activeAgents={agents.data?.active ?? []}
        tasks={agents.data?.tasks ?? []}
        onEdit={(a) => setAgentEditor({ mode: 'edit', item: a })}
      />
    )
  else if (tab === 'contacts')
    body = <ExplorerContactGrid contacts={contacts.data?.contacts ?? []} total={contacts.data?.total} onEdit={(c) => setContactEditor({ mode: 'edit', item: c })} />
  else if (tab === 'slides')
    body = <SlideList slides={slides} activePath={preview?.path} onOpen={(e) => setPreview({ root: 'slides', path: e.path })} />

  const fullPage = !browsing && (tab === 'memory' || tab === 'skills')
  const counts = {
    projects: roots.data?.projects?.length,
    slides: roots.data?.slides?.length,
    agents: agents.data?.profiles?.length,
    contacts: contacts.data?.total ?? contacts.data?.contacts?.length,
  }

  return (
    <div className="flex h-full min-h-0">
      <div className="min-w-0 flex-1 overflow-y-auto">
        <PageFrame className="flex min-h-full flex-col">
          <PageHeader icon={<FolderOpen className="size-6 text-primary" weight="duotone" />} title={t('explorer.title')} description={t('explorer.description')} />
          <div className="mb-3 flex flex-wrap items-center gap-2">
            {browsing ? (
              <>
                <Button variant="ghost" size="sm" onClick={back}>
                  <ArrowLeft /> {t('common.back')}
                </Button>
                <Button variant="ghost" size="sm" onClick={files.askNewFolder}>
                  <Plus /> {t('explorer.newFolder')}
                </Button>
              </>
            ) : (
              <ExplorerTabs tab={tab} counts={counts} signedIn={signedIn} onPick={pickTab} />
            )}
            <ToolbarEnd
              browsing={browsing}
              tab={tab}
              search={search}
              onSearch={setSearch}
              onNewAgent={() => setAgentEditor({ mode: 'create' })}
              onNewContact={() => setContactEditor({ mode: 'create' })}
            />
          </div>
          <AnimatePresence>
            {browsing && browse.data?.breadcrumbs && (
              <Breadcrumbs crumbs={browse.data.breadcrumbs} onBack={back} onOpen={(path) => openFolder(browse.data?.root ?? folder.root, path)} />
            )}
          </AnimatePresence>
          {fullPage ? (
            <div className="min-h-0 flex-1">{tab === 'memory' ? <MemoryCenter /> : <SkillsPage />}</div>
          ) : (
            <div className="min-h-0 flex-1">{body}</div>
          )}
        </PageFrame>
      </div>
      <AnimatePresence>{preview && <PreviewPanel key={`${preview.root}:${preview.path}`} preview={preview} onClose={() => setPreview(null)} />}</AnimatePresence>

      <FileDialogs dialogs={files} folder={folder} />

      {agentEditor && (
        <AgentEditor
          mode={agentEditor.mode}
          agent={agentEditor.mode === 'edit' ? agentEditor.item : undefined}
          onClose={() => setAgentEditor(null)}
        />
      )}
      {contactEditor && (
        <ExplorerContactEditor
          mode={contactEditor.mode}
          contact={contactEditor.mode === 'edit' ? contactEditor.item : undefined}
          onClose={() => setContactEditor(null)}
        />
      )}
    </div>
  )
}

type Counts = Record<'projects' | 'slides' | 'agents' | 'contacts', number | undefined>

const count = (n: number | undefined) => (n === undefined ? null : <span className="ml-1 text-xs text-muted-foreground">{n}</span>)

function ExplorerTabs({ tab, counts, signedIn, onPick }: { tab: Tab; counts: Counts; signedIn: boolean; onPick: (tab: Tab) => void }) {
  const { t } = useI18n()
  return (
    <div role="tablist" className="flex flex-wrap items-center gap-1">
      <TabButton active={tab === 'projects'} onClick={() => onPick('projects')}>
        {t('explorer.tabs.projects')}
        {count(counts.projects)}
      </TabButton>
      <TabButton active={tab === 'documents'} onClick={() => onPick('documents')}>
        {t('explorer.tabs.files')}
      </TabButton>
      <TabButton active={tab === 'slides'} onClick={() => onPick('slides')}>
        {t('explorer.tabs.slides')}
        {(counts.slides ?? 0) > 0 && count(counts.slides)}
      </TabButton>
      <TabButton active={tab === 'agents'} onClick={() => onPick('agents')}>
        {t('explorer.tabs.agents')}
        {count(counts.agents)}
      </TabButton>
      {signedIn && (
        <TabButton active={tab === 'contacts'} onClick={() => onPick('contacts')}>
          {t('explorer.tabs.contacts')}
          {count(counts.contacts)}
        </TabButton>
      )}
      <TabButton active={tab === 'memory'} onClick={() => onPick('memory')}>
        {t('explorer.tabs.memory')}
      </TabButton>
      <TabButton active={tab === 'skills'} onClick={() => onPick('skills')}>
        {t('explorer.tabs.skills')}
      </TabButton>
    </div>
  )
}

/** The tab's own buttons and the search field. */
function ToolbarEnd({
  browsing,
  tab,
  search,
  onSearch,
  onNewAgent,
  onNewContact,
}: {
  browsing: boolean
  tab: Tab
  search: string
  onSearch: (text: string) => void
  onNewAgent: () => void
  onNewContact: () => void
}) {
  const { t } = useI18n()
  return (
    <div className="ml-auto flex items-center gap-2">
      {!browsing && tab === 'agents' && (
        <Button size="sm" onClick={onNewAgent}>
          <Plus /> {t('explorer.newAgent')}
        </Button>
      )}
      {!browsing && tab === 'contacts' && (
        <>
          <ContactsSyncButton />
          <Button size="sm" onClick={onNewContact}>
            <Plus /> {t('explorer.newContact')}
          </Button>
        </>
      )}
      {(browsing || (tab !== 'memory' && tab !== 'skills')) && (
        <div className="relative">
          <MagnifyingGlass className="pointer-events-none absolute left-2 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input className="h-8 w-56 pl-7" placeholder={t('explorer.search')} value={search} onChange={(e) => onSearch(e.target.value)} />
        </div>
      )}
    </div>
  )
}

function Breadcrumbs({ crumbs, onBack, onOpen }: { crumbs: Breadcrumb[]; onBack: () => void; onOpen: (path: string) => void }) {
  const { t } = useI18n()
  return (
    <m.nav
      aria-label={t('explorer.breadcrumb')}
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: 'auto', opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      className="mb-2 flex flex-wrap items-center gap-1 overflow-hidden text-sm"
    >
      <Button size="icon-sm" variant="ghost" aria-label={t('explorer.backToStart')} onClick={onBack}>
        <HardDrives />
      </Button>
      {crumbs.map((crumb, i, all) => (
        <span key={crumb.path} className="flex items-center gap-1">
          <CaretRight className="size-3 text-muted-foreground" />
          <button type="button" onClick={() => onOpen(crumb.path)} className={i === all.length - 1 ? 'font-medium text-foreground' : 'text-muted-foreground hover:underline'}>
            {crumb.label}
          </button>
        </span>
      ))}
    </m.nav>
  )
}
