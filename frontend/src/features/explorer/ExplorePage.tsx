// The explorer: projects, workspace files, slides, agents, contacts, memory and skills, with folder
// browsing, a preview panel and the file dialogs.
import { ArrowLeft, CaretRight, FolderOpen, HardDrives, MagnifyingGlass, Plus } from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useState, type ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { PageFrame, PageHeader } from '@/components/ui/page-frame'
import { useAuthStatus } from '@/features/auth'
import {
  CenteredSpinner,
  FolderPicker,
  TabButton,
  useCreateFolderInRoot,
  useDeleteEntry,
  useExploreBrowse,
  useExploreRoots,
  useMoveEntry,
  useRenameEntry,
  type ExploreEntry,
} from '@/features/knowledge'
import { MemoryCenter } from '@/features/memory'
import { SkillsPage } from '@/features/skills'
import { AgentEditor } from './AgentEditor'
import { AgentList } from './AgentList'
import { useAgents, useContacts, type Agent, type Contact } from './api'
import { FolderEntryList, PreviewPanel, SlideList, type RootPath } from './entries'
import { ContactsSyncButton, ExplorerContactEditor, ExplorerContactGrid } from './ExplorerContacts'
import { ProjectGrid } from './ProjectGrid'

type Tab = 'projects' | 'documents' | 'slides' | 'agents' | 'contacts' | 'memory' | 'skills'
type Editor<T> = { mode: 'create' } | { mode: 'edit'; item: T } | null
type Target = { root: string; entry: ExploreEntry } | null

const has = (text: string | null | undefined, needle: string) => (text ?? '').toLowerCase().includes(needle)

export default function ExplorePage() {
  const [tab, setTab] = useState<Tab>('projects')
  const [search, setSearch] = useState('')
  const [folder, setFolder] = useState<RootPath | null>(null)
  const [preview, setPreview] = useState<RootPath | null>(null)
  const [agentEditor, setAgentEditor] = useState<Editor<Agent>>(null)
  const [contactEditor, setContactEditor] = useState<Editor<Contact>>(null)
  const [deleteTarget, setDeleteTarget] = useState<Target>(null)
  const [renameTarget, setRenameTarget] = useState<Target>(null)
  const [newName, setNewName] = useState('')
  const [moveTarget, setMoveTarget] = useState<Target>(null)
  const [newFolderOpen, setNewFolderOpen] = useState(false)
  const [newFolderName, setNewFolderName] = useState('')

  const signedIn = useAuthStatus().data?.authenticated === true
  const roots = useExploreRoots()
  const agents = useAgents()
  const contacts = useContacts(tab === 'contacts' && search !== '' ? search : undefined)
  const browse = useExploreBrowse(folder?.root ?? '', folder?.path ?? '', folder !== null)
  const remove = useDeleteEntry()
  const rename = useRenameEntry()
  const move = useMoveEntry()
  const createFolder = useCreateFolderInRoot()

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
        onRename={(e) => {
          rename.reset()
          setNewName(e.name)
          setRenameTarget({ root: folder.root, entry: e })
        }}
        onMove={(e) => {
          move.reset()
          setMoveTarget({ root: folder.root, entry: e })
        }}
        onDelete={(e) => {
          remove.reset()
          setDeleteTarget({ root: folder.root, entry: e })
        }}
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
    body = <ExplorerContactGrid contacts={contacts.data?.contacts ?? []} onEdit={(c) => setContactEditor({ mode: 'edit', item: c })} />
  else if (tab === 'slides')
    body = <SlideList slides={slides} activePath={preview?.path} onOpen={(e) => setPreview({ root: 'slides', path: e.path })} />

  const count = (n: number | undefined) => (n === undefined ? null : <span className="ml-1 text-xs text-muted-foreground">{n}</span>)
  const fullPage = !browsing && (tab === 'memory' || tab === 'skills')
  const confirmRename = () => {
    if (!renameTarget || newName.trim() === '') return
    rename.mutate(
      { root: renameTarget.root, path: renameTarget.entry.path, new_name: newName.trim() },
      { onSuccess: () => setRenameTarget(null) },
    )
  }
  const confirmNewFolder = () => {
    if (!folder || newFolderName.trim() === '') return
    createFolder.mutate(
      { root: folder.root, parent_path: folder.path, name: newFolderName.trim() },
      {
        onSuccess: () => {
          setNewFolderOpen(false)
          setNewFolderName('')
        },
      },
    )
  }

  return (
    <div className="flex h-full min-h-0">
      <div className="min-w-0 flex-1 overflow-y-auto">
        <PageFrame className="flex min-h-full flex-col">
          <PageHeader icon={<FolderOpen className="size-6 text-primary" weight="duotone" />} title="Explorer" description="Projets & documents" />
          <div className="mb-3 flex flex-wrap items-center gap-2">
            {browsing ? (
              <>
                <Button variant="ghost" size="sm" onClick={back}>
                  <ArrowLeft /> Retour
                </Button>
                <Button
                  variant="ghost"
                  size="sm"
                  onClick={() => {
                    createFolder.reset()
                    setNewFolderName('')
                    setNewFolderOpen(true)
                  }}
                >
                  <Plus /> Nouveau dossier
                </Button>
              </>
            ) : (
              <div role="tablist" className="flex flex-wrap items-center gap-1">
                <TabButton active={tab === 'projects'} onClick={() => pickTab('projects')}>
                  Projets{count(roots.data?.projects?.length)}
                </TabButton>
                <TabButton active={tab === 'documents'} onClick={() => pickTab('documents')}>
                  Fichiers
                </TabButton>
                <TabButton active={tab === 'slides'} onClick={() => pickTab('slides')}>
                  Slides{(roots.data?.slides?.length ?? 0) > 0 && count(roots.data?.slides?.length)}
                </TabButton>
                <TabButton active={tab === 'agents'} onClick={() => pickTab('agents')}>
                  Agents{count(agents.data?.profiles?.length)}
                </TabButton>
                {signedIn && (
                  <TabButton active={tab === 'contacts'} onClick={() => pickTab('contacts')}>
                    Contacts{count(contacts.data?.contacts?.length)}
                  </TabButton>
                )}
                <TabButton active={tab === 'memory'} onClick={() => pickTab('memory')}>
                  Mémoire
                </TabButton>
                <TabButton active={tab === 'skills'} onClick={() => pickTab('skills')}>
                  Skills
                </TabButton>
              </div>
            )}
            <div className="ml-auto flex items-center gap-2">
              {!browsing && tab === 'agents' && (
                <Button size="sm" onClick={() => setAgentEditor({ mode: 'create' })}>
                  <Plus /> New Agent
                </Button>
              )}
              {!browsing && tab === 'contacts' && (
                <>
                  <ContactsSyncButton />
                  <Button size="sm" onClick={() => setContactEditor({ mode: 'create' })}>
                    <Plus /> Nouveau contact
                  </Button>
                </>
              )}
              {(browsing || (tab !== 'memory' && tab !== 'skills')) && (
                <div className="relative">
                  <MagnifyingGlass className="pointer-events-none absolute left-2 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
                  <Input className="h-8 w-56 pl-7" placeholder="Rechercher..." value={search} onChange={(e) => setSearch(e.target.value)} />
                </div>
              )}
            </div>
          </div>
          <AnimatePresence>
            {browsing && browse.data?.breadcrumbs && (
              <m.nav
                aria-label="Breadcrumb"
                initial={{ height: 0, opacity: 0 }}
                animate={{ height: 'auto', opacity: 1 }}
                exit={{ height: 0, opacity: 0 }}
                className="mb-2 flex flex-wrap items-center gap-1 overflow-hidden text-sm"
              >
                <Button size="icon-sm" variant="ghost" aria-label="Back to the start" onClick={back}>
                  <HardDrives />
                </Button>
                {browse.data.breadcrumbs.map((crumb, i, all) => (
                  <span key={crumb.path} className="flex items-center gap-1">
                    <CaretRight className="size-3 text-muted-foreground" />
                    <button
                      type="button"
                      onClick={() => openFolder(browse.data?.root ?? folder.root, crumb.path)}
                      className={i === all.length - 1 ? 'font-medium text-foreground' : 'text-muted-foreground hover:underline'}
                    >
                      {crumb.label}
                    </button>
                  </span>
                ))}
              </m.nav>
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

      <Dialog open={deleteTarget !== null} onOpenChange={(open) => !open && setDeleteTarget(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Supprimer {deleteTarget?.entry.is_dir ? 'le dossier' : 'le fichier'}</DialogTitle>
            <DialogDescription>
              Êtes-vous sûr de vouloir supprimer <strong>{deleteTarget?.entry.name}</strong> ?
              {deleteTarget?.entry.is_dir && ' Tout le contenu du dossier sera supprimé.'} Cette action est irréversible.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDeleteTarget(null)}>
              Annuler
            </Button>
            <Button
              variant="destructive"
              disabled={remove.isPending}
              onClick={() => {
                if (!deleteTarget) return
                remove.mutate({ root: deleteTarget.root, path: deleteTarget.entry.path }, { onSuccess: () => setDeleteTarget(null) })
              }}
            >
              Supprimer
            </Button>
          </DialogFooter>
          {remove.isError && <ErrorLine text={remove.error.message} />}
        </DialogContent>
      </Dialog>

      <Dialog open={renameTarget !== null} onOpenChange={(open) => !open && setRenameTarget(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Renommer</DialogTitle>
            <DialogDescription>
              Entrez le nouveau nom pour <strong>{renameTarget?.entry.name}</strong>.
            </DialogDescription>
          </DialogHeader>
          <Input
            autoFocus
            aria-label="Nouveau nom"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && confirmRename()}
          />
          {rename.isError && <ErrorLine text={rename.error.message} />}
          <DialogFooter>
            <Button variant="outline" onClick={() => setRenameTarget(null)}>
              Annuler
            </Button>
            <Button disabled={newName.trim() === '' || newName === renameTarget?.entry.name || rename.isPending} onClick={confirmRename}>
              Renommer
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={newFolderOpen} onOpenChange={setNewFolderOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Nouveau dossier</DialogTitle>
            <DialogDescription>Entrez le nom du nouveau dossier.</DialogDescription>
          </DialogHeader>
          <Input
            autoFocus
            placeholder="Nom du dossier"
            value={newFolderName}
            onChange={(e) => setNewFolderName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && confirmNewFolder()}
          />
          {createFolder.isError && <ErrorLine text={createFolder.error.message} />}
          <DialogFooter>
            <Button variant="outline" onClick={() => setNewFolderOpen(false)}>
              Annuler
            </Button>
            <Button disabled={newFolderName.trim() === '' || createFolder.isPending} onClick={confirmNewFolder}>
              Créer
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={moveTarget !== null} onOpenChange={(open) => !open && setMoveTarget(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Déplacer</DialogTitle>
            <DialogDescription>
              Sélectionnez le dossier de destination pour <strong>{moveTarget?.entry.name}</strong>.
            </DialogDescription>
          </DialogHeader>
          {moveTarget && (
            <FolderPicker
              root={moveTarget.root}
              excludePath={moveTarget.entry.path}
              onSelect={(dest) =>
                move.mutate({ root: moveTarget.root, path: moveTarget.entry.path, dest_dir: dest }, { onSuccess: () => setMoveTarget(null) })
              }
            />
          )}
          {move.isError && <ErrorLine text={move.error.message} />}
        </DialogContent>
      </Dialog>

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

function ErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="text-sm text-destructive">
      {text}
    </p>
  )
}
