// The documents page: the workspace folder with its folders, a name filter, the whole-computer search in
// full access, a preview panel, entry management by menu, dialog and drag, and the indexing banner.
import { ArrowLeft, CaretRight, DownloadSimple, FolderOpen, HardDrives, MagnifyingGlass, Plus, Warning, X } from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react'
import { toast } from 'sonner'
import { FileIcon } from '@/components/brand/file-icons'
import { Docs } from '@/components/brand/illustrations'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { EmptyState } from '@/components/ui/empty-state'
import { Input } from '@/components/ui/input'
import { Kbd } from '@/components/ui/kbd'
import { PageFrame, PageHeader } from '@/components/ui/page-frame'
import { useAuthStatus } from '@/features/auth'
import { useI18n } from '@/i18n/i18n'
import { acceleratorParts } from '@/lib/acceleratorText'
import { PAGE_EVENTS } from '@/lib/appEvents'
import { getDesktopAPI, getDocsSearchShortcut } from '@/lib/desktop'
import { useSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { CenteredSpinner } from '@/features/knowledge/CenteredSpinner'
import { UploadToCloudButton } from './UploadToCloudButton'
import { absoluteEntryPath, EntryCard, EntryRow, ViewModeToggle, type ViewMode } from './entries'
import {
  useCreateFolderInRoot,
  useDeleteEntry,
  useExploreBrowse,
  useExplorePreview,
  useMoveEntry,
  useRenameEntry,
  type ExploreEntry,
} from './explore'
import { extensionOfPath, formatBytes, previewKind } from './format'
import { FolderPicker } from './FolderPicker'
import { IndexStatusBanner } from './IndexStatusBanner'
import { useLinkAddress } from './links'
import { EmptyHint } from './parts'
import { SectionHeading, SystemSearchSection, UnifiedResults } from './results'
import { useSystemSearch, useUnifiedSearch } from './search'

const VIEW_MODE_KEY = 'docs-view-mode'
const ROOT_TARGET = '__root__'
const CRUMB_PREFIX = '__bc_'
const DRAG_THRESHOLD = 5

export function readViewMode(): ViewMode {
  try {
    return localStorage.getItem(VIEW_MODE_KEY) === 'list' ? 'list' : 'cards'
  } catch {
    return 'cards'
  }
}

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value)
  useEffect(() => {
    const id = window.setTimeout(() => setV(value), ms)
    return () => window.clearTimeout(id)
  }, [value, ms])
  return v
}

/** The destination folder of a drop target, or null when the target is none. */
export function dropDestination(target: string | null): string | null {
  if (target === null) return null
  if (target === ROOT_TARGET) return ''
  if (target.startsWith(CRUMB_PREFIX)) return target.slice(CRUMB_PREFIX.length)
  return target
}

/** Whether a key event's target is a place where typing "/" must stay a slash. */
function typingTarget(el: EventTarget | null): boolean {
  const node = el as HTMLElement | null
  if (!node) return false
  return node.tagName === 'INPUT' || node.tagName === 'TEXTAREA' || node.isContentEditable
}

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
  const [keys, setKeys] = useState<string[]>([])
  const [folder, setFolder] = useState('')
  const [selected, setSelected] = useState<string | null>(null)
  const [toDelete, setToDelete] = useState<ExploreEntry | null>(null)
  const [toRename, setToRename] = useState<ExploreEntry | null>(null)
  const [renameText, setRenameText] = useState('')
  const [toMove, setToMove] = useState<ExploreEntry | null>(null)
  const [newFolderOpen, setNewFolderOpen] = useState(false)
  const [newFolderName, setNewFolderName] = useState('')
  const [viewMode, setViewMode] = useState<ViewMode>(readViewMode)
  const searchRef = useRef<HTMLInputElement>(null)
  const inSubfolder = folder !== ''

  // Drag state.
  const pressRef = useRef<{ x: number; y: number; entry: ExploreEntry } | null>(null)
  const [dragged, setDragged] = useState<ExploreEntry | null>(null)
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null)
  const [dropTarget, setDropTarget] = useState<string | null>(null)
  const clickConsumed = useRef(false)

  useEffect(() => {
    let alive = true
    void getDocsSearchShortcut().then(
      (acc) => {
        if (alive && acc) setKeys(acceleratorParts(acc))
      },
      () => {},
    )
    return () => {
      alive = false
    }
  }, [])

  useEffect(() => {
    try {
      localStorage.setItem(VIEW_MODE_KEY, viewMode)
    } catch {
      // storage unavailable: the mode lasts for this visit
    }
  }, [viewMode])

  const focusSearch = useCallback(() => {
    searchRef.current?.focus()
    searchRef.current?.select()
  }, [])

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === '/' && !typingTarget(e.target)) {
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

  const listing = useExploreBrowse('workspace', folder, hasWorkspace)
  const selectedKind = selected ? previewKind(extensionOfPath(selected)) : null
  const preview = useExplorePreview('workspace', selected ?? '', selected !== null && selectedKind === 'text')
  // File operations keep their dialog open on failure and say why.
  const failed = (err: Error) => toast.error(err.message)
  const deleteEntry = useDeleteEntry()
  const renameEntry = useRenameEntry()
  const moveEntry = useMoveEntry()
  const createFolder = useCreateFolderInRoot()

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
    if (clickConsumed.current) {
      clickConsumed.current = false
      return
    }
    if (entry.is_dir) enterFolder(entry.path)
    else setSelected(entry.path)
  }

  const onPointerDown = (e: ReactPointerEvent, entry: ExploreEntry) => {
    if ((e.target as HTMLElement).closest('[data-no-drag]')) return
    pressRef.current = { x: e.clientX, y: e.clientY, entry }
  }

  const targetAt = (x: number, y: number): string | null => {
    const el = document.elementFromPoint(x, y) as HTMLElement | null
    const folderEl = el?.closest('[data-drop-path]') as HTMLElement | null
    if (folderEl) return folderEl.dataset.dropPath ?? null
    const crumb = el?.closest('[data-drop-target]') as HTMLElement | null
    return crumb?.dataset.dropTarget ?? null
  }

  // The handlers read the drag through refs: a release may come before React has drawn the last move.
  const dragRef = useRef<{ entry: ExploreEntry | null; target: string | null }>({ entry: null, target: null })

  const onPointerMove = (e: ReactPointerEvent) => {
    const press = pressRef.current
    if (!press) return
    const drag = dragRef.current
    if (!drag.entry && Math.hypot(e.clientX - press.x, e.clientY - press.y) > DRAG_THRESHOLD) {
      drag.entry = press.entry
      setDragged(press.entry)
      clickConsumed.current = true
    }
    if (drag.entry) {
      drag.target = targetAt(e.clientX, e.clientY)
      setPointer({ x: e.clientX, y: e.clientY })
      setDropTarget(drag.target)
    }
  }

  const endDrag = useCallback(() => {
    const { entry, target } = dragRef.current
    dragRef.current = { entry: null, target: null }
    pressRef.current = null
    if (entry) {
      const dest = dropDestination(target)
      if (dest !== null && dest !== entry.path) moveEntry.mutate({ root: 'workspace', path: entry.path, dest_dir: dest }, { onError: failed })
      // The click this release makes is swallowed; a later click is not.
      window.setTimeout(() => {
        clickConsumed.current = false
      }, 0)
    }
    setDragged(null)
    setPointer(null)
    setDropTarget(null)
  }, [moveEntry])

  useEffect(() => {
    if (!dragged) return
    window.addEventListener('pointerup', endDrag)
    return () => window.removeEventListener('pointerup', endDrag)
  }, [dragged, endDrag])

  const entryProps = (entry: ExploreEntry, index: number) => ({
    entry,
    index,
    isActive: selected === entry.path,
    isDragOver: dropTarget === entry.path,
    isDragging: dragged?.path === entry.path,
    searchQuery: search,
    onClick: () => onEntryClick(entry),
    onRename: () => {
      setToRename(entry)
      setRenameText(entry.name)
    },
    onMove: () => setToMove(entry),
    onDelete: () => setToDelete(entry),
    onPointerDown,
    isOrvikConnected: cloudConnected,
    documentsDir,
  })

  const sendRename = () => {
    const name = renameText.trim()
    if (!toRename || !name) return
    renameEntry.mutate({ root: 'workspace', path: toRename.path, new_name: name }, { onSuccess: () => setToRename(null), onError: failed })
  }
  const sendCreate = () => {
    const name = newFolderName.trim()
    if (!name) return
    createFolder.mutate(
      { root: 'workspace', parent_path: folder, name },
      {
        onSuccess: () => {
          setNewFolderOpen(false)
          setNewFolderName('')
        },
        onError: failed,
      },
    )
  }

  const title = inSubfolder && crumbs.length ? crumbs[crumbs.length - 1].label : t('docs.title')
  const fullSearch = fullAccess && search !== ''

  return (
    <PageFrame className="flex h-full max-w-none gap-4 overflow-hidden">
      <div className="flex min-w-0 flex-1 flex-col overflow-y-auto" onPointerMove={onPointerMove} onPointerUp={endDrag} data-slot="docs-content">
        {inSubfolder && (
          <button type="button" className="mb-2 flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground" onClick={() => enterFolder('')}>
            <ArrowLeft /> {t('docs.back')}
          </button>
        )}
        <PageHeader
          icon={<Docs className="size-8" />}
          title={title}
          description={!inSubfolder ? t('docs.tagline') : undefined}
          actions={
            hasWorkspace ? (
              <Button className="rounded-full" onClick={() => { setNewFolderName(''); setNewFolderOpen(true) }}>
                <Plus /> {t('docs.newFolder')}
              </Button>
            ) : undefined
          }
        />
        {hasWorkspace && (
          <>
            <IndexStatusBanner />
            <div className="my-3 flex items-center gap-2">
              <div className="relative flex-1">
                <MagnifyingGlass className="absolute top-1/2 left-3 -translate-y-1/2 text-muted-foreground" />
                <Input
                  ref={searchRef}
                  type="text"
                  value={search}
                  placeholder={t('docs.searchPlaceholder')}
                  className="pr-24 pl-9"
                  aria-label={t('docs.searchPlaceholder')}
                  data-slot="docs-search"
                  onChange={(e) => setSearch(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Escape' && search !== '') setSearch('')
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
              <ViewModeToggle value={viewMode} onChange={setViewMode} />
            </div>
          </>
        )}
        <AnimatePresence>
          {hasWorkspace && inSubfolder && (
            <m.nav initial={{ height: 0, opacity: 0 }} animate={{ height: 'auto', opacity: 1 }} exit={{ height: 0, opacity: 0 }} className="mb-3 flex flex-wrap items-center gap-1 text-sm" data-slot="docs-breadcrumbs">
              <button
                type="button"
                aria-label={t('docs.title')}
                data-drop-target={ROOT_TARGET}
                onClick={() => enterFolder('')}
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
                      onClick={() => enterFolder(c.path)}
                      className={cn('rounded px-1 hover:underline', last ? 'font-medium text-foreground' : 'text-muted-foreground', dropTarget === id && 'ring-2 ring-brand')}
                    >
                      {c.label}
                    </button>
                  </span>
                )
              })}
            </m.nav>
          )}
        </AnimatePresence>
        {!hasWorkspace ? (
          <EmptyState
            icon={<FolderOpen />}
            title="No workspace configured"
            description="Set a workspace folder in Settings → Security to browse your local documents."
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
                {fullSearch && <SectionHeading label={`In your Workspace (${entries.length})`} />}
                {viewMode === 'cards' ? (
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
                )}
              </>
            )}
            {fullSearch && !inSubfolder && unified.failed && (
              <p className="mt-4 text-sm text-destructive" data-slot="search-failed">
                {t('docs.searchFailed')}
              </p>
            )}
            {fullSearch && !inSubfolder && (
              showUnified ? (
                <UnifiedResults results={unified.results} tiers={unified.tiers} isSearching={unified.isSearching} query={debounced} viewMode={viewMode} />
              ) : (
                <SystemSearchSection hits={system.data?.hits ?? []} loading={system.isFetching} truncated={system.data?.truncated ?? false} query={debounced} viewMode={viewMode} />
              )
            )}
          </div>
        )}
        {dragged && pointer && (
          <div className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-md border bg-popover px-2 py-1 text-sm shadow" style={{ left: pointer.x + 12, top: pointer.y + 12 }} data-slot="drag-chip">
            {dragged.is_dir ? <FolderOpen className="size-4" /> : <FileIcon extension={dragged.extension ?? ''} size={16} />}
            {dragged.name}
          </div>
        )}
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

      <AlertDialog open={toDelete !== null} onOpenChange={(o) => !o && setToDelete(null)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{toDelete?.is_dir ? t('docs.deleteDialog.titleFolder') : t('docs.deleteDialog.titleFile')}</AlertDialogTitle>
            <AlertDialogDescription>
              {t('docs.deleteDialog.confirmPrefix')} <strong>{toDelete?.name}</strong>
              {t('docs.deleteDialog.confirmSuffix')}
              {toDelete?.is_dir && t('docs.deleteDialog.folderContents')}
              {t('docs.deleteDialog.irreversible')}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>{t('docs.deleteDialog.cancel')}</AlertDialogCancel>
            <AlertDialogAction
              className="bg-destructive text-white hover:bg-destructive/90"
              onClick={(e) => {
                e.preventDefault()
                if (toDelete)
                  deleteEntry.mutate(
                    { root: 'workspace', path: toDelete.path },
                    {
                      onSuccess: () => {
                        if (selected === toDelete.path) setSelected(null)
                        setToDelete(null)
                      },
                      onError: failed,
                    },
                  )
              }}
            >
              {t('docs.deleteDialog.confirm')}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>

      <Dialog open={toRename !== null} onOpenChange={(o) => !o && setToRename(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t('docs.renameDialog.title')}</DialogTitle>
            <DialogDescription>
              {t('docs.renameDialog.descriptionPrefix')} <strong>{toRename?.name}</strong>
              {t('docs.renameDialog.descriptionSuffix')}
            </DialogDescription>
          </DialogHeader>
          <Input
            autoFocus
            value={renameText}
            onChange={(e) => setRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') sendRename()
            }}
          />
          <DialogFooter>
            <Button variant="outline" onClick={() => setToRename(null)}>
              {t('docs.renameDialog.cancel')}
            </Button>
            <Button disabled={!renameText.trim() || renameText === toRename?.name} onClick={sendRename}>
              {t('docs.renameDialog.confirm')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={newFolderOpen} onOpenChange={(o) => !o && setNewFolderOpen(false)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t('docs.newFolderDialog.title')}</DialogTitle>
            <DialogDescription>{t('docs.newFolderDialog.description')}</DialogDescription>
          </DialogHeader>
          <Input
            autoFocus
            value={newFolderName}
            placeholder={t('docs.newFolderDialog.placeholder')}
            onChange={(e) => setNewFolderName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') sendCreate()
            }}
          />
          <DialogFooter>
            <Button variant="outline" onClick={() => setNewFolderOpen(false)}>
              {t('docs.newFolderDialog.cancel')}
            </Button>
            <Button disabled={!newFolderName.trim()} onClick={sendCreate}>
              {t('docs.newFolderDialog.create')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={toMove !== null} onOpenChange={(o) => !o && setToMove(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t('docs.moveDialog.title')}</DialogTitle>
            <DialogDescription>
              {t('docs.moveDialog.descriptionPrefix')} <strong>{toMove?.name}</strong>
              {t('docs.moveDialog.descriptionSuffix')}
            </DialogDescription>
          </DialogHeader>
          {toMove && (
            <FolderPicker
              root="workspace"
              excludePath={toMove.path}
              onSelect={(dest) =>
                moveEntry.mutate({ root: 'workspace', path: toMove.path, dest_dir: dest }, { onSuccess: () => setToMove(null), onError: failed })
              }
            />
          )}
        </DialogContent>
      </Dialog>
    </PageFrame>
  )
}

function PreviewPanel({
  path,
  documentsDir,
  cloudConnected,
  preview,
  onClose,
}: {
  path: string
  documentsDir: string
  cloudConnected: boolean
  preview: ReturnType<typeof useExplorePreview>
  onClose: () => void
}) {
  const { t } = useI18n()
  const ext = extensionOfPath(path)
  const kind = previewKind(ext)
  const encoded = encodeURIComponent(path)
  const previewAddress = useLinkAddress(kind === 'text' ? null : `/api/documents/preview/${encoded}?root=workspace`)
  const downloadAddress = useLinkAddress(`/api/documents/download/${encoded}?root=workspace`)
  const name = preview.data?.name || path.slice(path.lastIndexOf('/') + 1)
  const api = getDesktopAPI()
  return (
    <div className="flex h-full w-[480px] flex-col rounded-xl border bg-card" data-slot="preview-panel">
      <div className="flex items-center gap-2 border-b p-2">
        <FileIcon extension={path.includes('.') ? path.slice(path.lastIndexOf('.') + 1) : ''} size={16} />
        <span className="min-w-0 flex-1 truncate text-sm font-medium" title={name}>
          {name}
        </span>
        <Button
          variant="ghost"
          size="icon-sm"
          title={t('docs.showInFolder')}
          aria-label={t('docs.showInFolder')}
          onClick={() => void api?.revealInFinder?.(absoluteEntryPath(documentsDir, path))}
        >
          <FolderOpen />
        </Button>
        <Button variant="ghost" size="icon-sm" asChild>
          <a href={downloadAddress} download={name} title={t('docs.download')} aria-label={t('docs.download')}>
            <DownloadSimple />
          </a>
        </Button>
        {cloudConnected && <UploadToCloudButton filePath={path} />}
        <Button variant="ghost" size="icon-sm" aria-label="Close" onClick={onClose}>
          <X />
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {kind === 'document' && previewAddress && (
          <iframe src={previewAddress} title={t('docs.documentPreview')} sandbox="" className="h-full w-full bg-white" />
        )}
        {kind === 'image' && previewAddress && (
          <img src={previewAddress} alt={name} draggable={false} className="mx-auto h-full object-contain" />
        )}
        {kind === 'video' && previewAddress && <video src={previewAddress} controls className="h-full w-full bg-black" />}
        {kind === 'audio' && previewAddress && (
          <div className="flex flex-col items-center gap-4 p-8">
            <FileIcon extension={ext} size={48} />
            <audio src={previewAddress} controls />
          </div>
        )}
        {kind === 'text' &&
          (preview.isLoading ? (
            <CenteredSpinner />
          ) : preview.data ? (
            <div className="flex h-full flex-col">
              <pre className="flex-1 p-3 font-mono text-xs whitespace-pre-wrap" data-slot="text-preview">
                {preview.data.content}
              </pre>
              <div className="border-t p-2 text-xs text-muted-foreground">
                {formatBytes(preview.data.size)} · {preview.data.mime_type}
              </div>
            </div>
          ) : preview.isError ? (
            <p className="p-4 text-sm text-destructive">{preview.error.message}</p>
          ) : null)}
      </div>
    </div>
  )
}
