// The documents page: the workspace folder with its folders, a name filter, the whole-computer search in
// full access, a preview panel, entry management by menu, dialog and drag, and the indexing banner.
import { ArrowLeft, CaretRight, FolderOpen, HardDrives, MagnifyingGlass, Plus, Warning } from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { Docs } from '@/components/brand/illustrations'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { Input } from '@/components/ui/input'
import { Kbd } from '@/components/ui/kbd'
import { useDocumentTheme } from '@/components/ui/use-document-theme'
import { PageFrame, PageHeader } from '@/components/ui/page-frame'
import { useAuthStatus } from '@/features/auth'
import { useI18n } from '@/i18n/i18n'
import { acceleratorParts } from '@/lib/acceleratorText'
import { PAGE_EVENTS } from '@/lib/appEvents'
import { getDocsSearchShortcut } from '@/lib/desktop'
import { useSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { CenteredSpinner } from '@/features/knowledge/CenteredSpinner'
import { EntryCard, EntryRow, ViewModeToggle, type EntryProps, type ViewMode } from './entries'
import { DeleteEntryDialog, fileOpFailed, MoveEntryDialog, NewFolderDialog, RenameEntryDialog } from './entryDialogs'
import { CRUMB_PREFIX, DragChip, ROOT_TARGET, useEntryDrag } from './entryDrag'
import { useExploreBrowse, useExplorePreview, useMoveEntry, type Breadcrumb, type ExploreEntry } from './explore'
import { extensionOfPath, previewKind } from './format'
import { IndexStatusBanner } from './IndexStatusBanner'
import { EmptyHint } from './parts'
import { PreviewPanel } from './PreviewPanel'
import { SectionHeading, slashIsForSearch, SystemSearchSection, UnifiedResults } from './results'
import { useSystemSearch, useUnifiedSearch } from './search'

const VIEW_MODE_KEY = 'docs-view-mode'

export function readViewMode(): ViewMode {
  try {
    return localStorage.getItem(VIEW_MODE_KEY) === 'list' ? 'list' : 'cards'
  } catch {
    return 'cards'
  }
}

/** The entries' view mode, kept across visits. */
function useViewMode() {
  const [viewMode, setViewMode] = useState<ViewMode>(readViewMode)
  useEffect(() => {
    try {
      localStorage.setItem(VIEW_MODE_KEY, viewMode)
    } catch {
      // storage unavailable: the mode lasts for this visit
    }
  }, [viewMode])
  return [viewMode, setViewMode] as const
}

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value)
  useEffect(() => {
    const id = window.setTimeout(() => setV(value), ms)
    return () => window.clearTimeout(id)
  }, [value, ms])
  return v
}

/** Whether a key event's target is a place where typing "/" must stay a slash. */
export default function DocumentsPage() {
  const { t } = useI18n()
  const { data: settings } = useSettings()
  const { data: auth } = useAuthStatus()
  const documentsDir = typeof settings?.workspace_dir === 'string' ? settings.workspace_dir : ''
  const hasWorkspace = documentsDir !== ''
  const fullAccess = settings?.filesystem_mode === 'full'
  const cloudConnected = auth?.authenticated === true

  const [search, setSearch] = useState('')
  const debounced = useDebounced(search, 300)
  const [folder, setFolder] = useState('')
  const [selected, setSelected] = useState<string | null>(null)
  const [toDelete, setToDelete] = useState<ExploreEntry | null>(null)
  const [toRename, setToRename] = useState<ExploreEntry | null>(null)
  const [toMove, setToMove] = useState<ExploreEntry | null>(null)
  const [newFolderOpen, setNewFolderOpen] = useState(false)
  const [viewMode, setViewMode] = useViewMode()
  const inSubfolder = folder !== ''

  const listing = useExploreBrowse('workspace', folder, hasWorkspace)
  const selectedKind = selected ? previewKind(extensionOfPath(selected)) : null
  const preview = useExplorePreview('workspace', selected ?? '', selected !== null && selectedKind === 'text')
  const moveEntry = useMoveEntry()
  const drag = useEntryDrag((entry, dest) => moveEntry.mutate({ root: 'workspace', path: entry.path, dest_dir: dest }, { onError: fileOpFailed }))

  const searchWhole = fullAccess && !inSubfolder
  const unified = useUnifiedSearch(debounced, searchWhole)
  const showUnified = unified.results.length > 0 || unified.isSearching
  // The section below the unified search runs from two characters whenever that search found nothing.
  const system = useSystemSearch(debounced, searchWhole && debounced.length >= 2 && !showUnified)

  const needle = search.toLowerCase()
  const entries = (listing.data?.entries ?? []).filter((e) => !needle || e.name.toLowerCase().includes(needle))
  const crumbs = listing.data?.breadcrumbs ?? []

  const enterFolder = (path: string) => {
    setFolder(path)
    setSelected(null)
    setSearch('')
  }

  const onEntryClick = (entry: ExploreEntry) => {
    if (drag.swallowClick()) return
    if (entry.is_dir) enterFolder(entry.path)
    else setSelected(entry.path)
  }

  const entryProps = (entry: ExploreEntry, index: number) => ({
    entry,
    index,
    isActive: selected === entry.path,
    isDragOver: drag.dropTarget === entry.path,
    isDragging: drag.dragged?.path === entry.path,
    searchQuery: search,
    onClick: () => onEntryClick(entry),
    onRename: () => setToRename(entry),
    onMove: () => setToMove(entry),
    onDelete: () => setToDelete(entry),
    onPointerDown: drag.onPointerDown,
    isOrvikConnected: cloudConnected,
    documentsDir,
  })

  const title = inSubfolder && crumbs.length ? crumbs[crumbs.length - 1].label : t('docs.title')
  const fullSearch = fullAccess && search !== ''

  return (
    <PageFrame className="flex h-full max-w-none gap-4 overflow-hidden">
      <div className="flex min-w-0 flex-1 flex-col overflow-y-auto" onPointerMove={drag.onPointerMove} onPointerUp={drag.endDrag} data-slot="docs-content">
        <FolderHeader title={title} inSubfolder={inSubfolder} hasWorkspace={hasWorkspace} onBack={() => enterFolder('')} onNewFolder={() => setNewFolderOpen(true)} />
        {hasWorkspace && (
          <>
            <IndexStatusBanner />
            <div className="my-3 flex items-center gap-2">
              <SearchField value={search} onChange={setSearch} />
              <ViewModeToggle value={viewMode} onChange={setViewMode} />
            </div>
          </>
        )}
        <AnimatePresence>
          {hasWorkspace && inSubfolder && <Breadcrumbs crumbs={crumbs} dropTarget={drag.dropTarget} onEnter={enterFolder} />}
        </AnimatePresence>
        {!hasWorkspace ? (
          <EmptyState
            icon={<FolderOpen />}
            title={t('docs.noWorkspaceTitle')}
            description={t('docs.noWorkspaceDescription')}
          />
        ) : listing.isLoading ? (
          <CenteredSpinner className="py-24" />
        ) : listing.isError ? (
          <EmptyState icon={<Warning />} title={listing.error.message} className="text-destructive" />
        ) : (
          <div data-slot="docs-entries">
            {entries.length === 0 && !fullSearch && <EmptyHint label={t('docs.emptyFolder')} />}
            {entries.length > 0 && (
              <>
                {fullSearch && <SectionHeading label={t('docs.inWorkspace', { count: entries.length })} />}
                <EntryList entries={entries} viewMode={viewMode} entryProps={entryProps} />
              </>
            )}
            {fullSearch && !inSubfolder && <WholeComputerResults unified={unified} system={system} showUnified={showUnified} query={debounced} viewMode={viewMode} />}
          </div>
        )}
        {drag.dragged && drag.pointer && <DragChip entry={drag.dragged} pointer={drag.pointer} />}
      </div>

      <m.aside
        initial={false}
        animate={{ width: selected ? 480 : 0 }}
        transition={{ type: 'spring', damping: 25, stiffness: 300 }}
        className="shrink-0 overflow-hidden"
        data-slot="docs-preview"
      >
        {selected && (
          <PreviewPanel
            path={selected}
            documentsDir={documentsDir}
            cloudConnected={cloudConnected}
            preview={preview}
            onClose={() => setSelected(null)}
          />
        )}
      </m.aside>

      <DeleteEntryDialog
        entry={toDelete}
        onClose={() => setToDelete(null)}
        onDeleted={(path) => {
          if (selected === path) setSelected(null)
        }}
      />
      <RenameEntryDialog entry={toRename} onClose={() => setToRename(null)} />
      <NewFolderDialog open={newFolderOpen} parentPath={folder} onClose={() => setNewFolderOpen(false)} />
      <MoveEntryDialog entry={toMove} onClose={() => setToMove(null)} />
    </PageFrame>
  )
}

/** The back link inside a folder, the title and the new folder button. */
function FolderHeader({
  title,
  inSubfolder,
  hasWorkspace,
  onBack,
  onNewFolder,
}: {
  title: string
  inSubfolder: boolean
  hasWorkspace: boolean
  onBack: () => void
  onNewFolder: () => void
}) {
  const { t } = useI18n()
  const dark = useDocumentTheme() === 'dark'
  return (
    <>
      {inSubfolder && (
        <button type="button" className="mb-2 flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground" onClick={onBack}>
          <ArrowLeft /> {t('docs.back')}
        </button>
      )}
      <PageHeader
        icon={dark ? <img src="/icons-dark-docs.svg" alt="" className="size-8" data-slot="docs-picture" /> : <Docs className="size-8" />}
        title={title}
        description={!inSubfolder ? t('docs.tagline') : undefined}
        actions={
          hasWorkspace ? (
            <Button className="rounded-full" onClick={onNewFolder}>
              <Plus /> {t('docs.newFolder')}
            </Button>
          ) : undefined
        }
      />
    </>
  )
}

function EntryList({ entries, viewMode, entryProps }: { entries: ExploreEntry[]; viewMode: ViewMode; entryProps: (entry: ExploreEntry, index: number) => EntryProps }) {
  return viewMode === 'cards' ? (
    <div className="grid grid-cols-3 gap-3 md:grid-cols-4 lg:grid-cols-6 2xl:grid-cols-8">
      {entries.map((e, i) => (
        <EntryCard key={e.path} {...entryProps(e, i)} />
      ))}
    </div>
  ) : (
    <div className="flex flex-col gap-0.5">
      {entries.map((e, i) => (
        <EntryRow key={e.path} {...entryProps(e, i)} />
      ))}
    </div>
  )
}

/** The whole-computer search below the folder's own matches: the unified results, else the system search. */
function WholeComputerResults({
  unified,
  system,
  showUnified,
  query,
  viewMode,
}: {
  unified: ReturnType<typeof useUnifiedSearch>
  system: ReturnType<typeof useSystemSearch>
  showUnified: boolean
  query: string
  viewMode: ViewMode
}) {
  const { t } = useI18n()
  return (
    <>
      {unified.failed && (
        <p className="mt-4 text-sm text-destructive" data-slot="search-failed">
          {t('docs.searchFailed')}
        </p>
      )}
      {showUnified ? (
        <UnifiedResults results={unified.results} tiers={unified.tiers} isSearching={unified.isSearching} query={query} viewMode={viewMode} />
      ) : (
        <SystemSearchSection hits={system.data?.hits ?? []} loading={system.isFetching} truncated={system.data?.truncated ?? false} query={query} viewMode={viewMode} />
      )}
    </>
  )
}

/** The name filter, focused by "/" and by the global shortcut, which it shows. */
function SearchField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const { t } = useI18n()
  const [shortcut, setShortcut] = useState<string | null>(null)
  const keys = shortcut ? acceleratorParts(shortcut, undefined, t) : []
  const searchRef = useRef<HTMLInputElement>(null)

  useEffect(() => {
    let alive = true
    void getDocsSearchShortcut().then(
      (acc) => {
        if (alive && acc) setShortcut(acc)
      },
      () => {},
    )
    return () => {
      alive = false
    }
  }, [])

  const focusSearch = useCallback(() => {
    searchRef.current?.focus()
    searchRef.current?.select()
  }, [])

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === '/' && slashIsForSearch(e.target instanceof HTMLElement ? e.target : null)) {
        e.preventDefault()
        focusSearch()
      }
    }
    window.addEventListener('keydown', onKey)
    window.addEventListener(PAGE_EVENTS.focusDocsSearch, focusSearch)
    return () => {
      window.removeEventListener('keydown', onKey)
      window.removeEventListener(PAGE_EVENTS.focusDocsSearch, focusSearch)
    }
  }, [focusSearch])

  return (
    <div className="relative flex-1">
      <MagnifyingGlass className="absolute top-1/2 left-3 -translate-y-1/2 text-muted-foreground" />
      <Input
        ref={searchRef}
        type="text"
        value={value}
        placeholder={t('docs.searchPlaceholder')}
        className="pr-24 pl-9"
        aria-label={t('docs.searchPlaceholder')}
        data-slot="docs-search"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && value !== '') onChange('')
        }}
      />
      {keys.length > 0 && (
        <span className="absolute top-1/2 right-2 flex -translate-y-1/2 gap-1" title={t('docs.globalShortcut', { combo: keys.join('+') })}>
          {keys.map((k) => (
            <Kbd key={k}>{k}</Kbd>
          ))}
        </span>
      )}
    </div>
  )
}

/** The path from the workspace root to the open folder; each step but the last takes drops. */
function Breadcrumbs({ crumbs, dropTarget, onEnter }: { crumbs: Breadcrumb[]; dropTarget: string | null; onEnter: (path: string) => void }) {
  const { t } = useI18n()
  return (
    <m.nav initial={{ height: 0, opacity: 0 }} animate={{ height: 'auto', opacity: 1 }} exit={{ height: 0, opacity: 0 }} className="mb-3 flex flex-wrap items-center gap-1 text-sm" data-slot="docs-breadcrumbs">
      <button
        type="button"
        aria-label={t('docs.title')}
        data-drop-target={ROOT_TARGET}
        onClick={() => onEnter('')}
        className={cn('rounded p-1 hover:bg-muted', dropTarget === ROOT_TARGET && 'ring-2 ring-brand')}
      >
        <HardDrives />
      </button>
      {crumbs.map((c, i) => {
        const last = i === crumbs.length - 1
        const id = `${CRUMB_PREFIX}${c.path}`
        return (
          <span key={c.path} className="flex items-center gap-1">
            <CaretRight className="size-3 text-muted-foreground" />
            <button
              type="button"
              data-drop-target={last ? undefined : id}
              onClick={() => onEnter(c.path)}
              className={cn('rounded px-1 hover:underline', last ? 'font-medium text-foreground' : 'text-muted-foreground', dropTarget === id && 'ring-2 ring-brand')}
            >
              {c.label}
            </button>
          </span>
        )
      })}
    </m.nav>
  )
}
