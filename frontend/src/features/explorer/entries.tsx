// Rows of the explorer's folder and slide lists, the preview panel and the addresses they load.
import { ArrowBendUpRight, CaretRight, DotsThreeVertical, DownloadSimple, Folder, PencilSimple, Trash, X } from '@phosphor-icons/react'
import { m } from 'motion/react'
import { FileIcon } from '@/components/brand/file-icons'
import { Button } from '@/components/ui/button'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { RingSpinner } from '@/components/ui/spinner'
import {
  EmptyHint,
  extensionOfPath,
  FilePreviewBody,
  formatBytes,
  previewKind,
  useDownloadLink,
  useExplorePreview,
  useLinkAddress,
  type ExploreEntry,
} from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { relativeAge } from './ProjectGrid'
import { pathSegment } from '@/lib/api'

export interface RootPath {
  root: string
  path: string
}

export const isSlideHtml = (p: RootPath) => p.root === 'slides' && ['.html', '.htm'].includes(extensionOfPath(p.path))

/** The download of a file: slides are addressed under their own root, the same way in the list and the panel. */
export const downloadPath = (p: RootPath) =>
  `/api/documents/download/${pathSegment(p.path)}${p.root === 'workspace' ? '' : `?root=${encodeURIComponent(p.root)}`}`
export const slideViewPath = (p: RootPath) => `/api/explore/slides/view?path=${encodeURIComponent(p.path)}`

function DownloadLink({ target, className }: { target: RootPath; className?: string }) {
  const { href, onClick } = useDownloadLink(downloadPath(target))
  const { t } = useI18n()
  return (
    <a
      href={href}
      download={target.path.split('/').pop()}
      aria-disabled={!href}
      title={t('explorer.files.download')}
      onClick={(e) => {
        e.stopPropagation()
        onClick(e)
      }}
      className={cn('rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground', className)}
    >
      <DownloadSimple className="size-4" />
    </a>
  )
}

interface RowProps {
  entry: ExploreEntry
  root: string
  index: number
  onClick: () => void
  isActive: boolean
  showDownload: boolean
  onRename?: () => void
  onDelete?: () => void
  onMove?: () => void
}

export function ExploreEntryRow({ entry, root, index, onClick, isActive, showDownload, onRename, onDelete, onMove }: RowProps) {
  const hasMenu = !!(onRename || onMove || onDelete)
  const { t, locale } = useI18n()
  const age = relativeAge(entry.modified, locale)
  return (
    <m.div
      data-testid="explore-row"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ delay: index * 0.02 }}
      className={cn('group flex items-center gap-3 rounded-md px-2 py-1.5 text-sm hover:bg-muted/60', isActive && 'bg-primary/10')}
    >
      <button type="button" onClick={onClick} className="flex min-w-0 flex-1 items-center gap-2 text-left">
        {entry.is_dir ? <Folder className="size-5 text-primary" weight="duotone" /> : <FileIcon extension={entry.extension ?? ''} size={20} />}
        <span className="truncate">{entry.name}</span>
      </button>
      {!entry.is_dir && <span className="text-xs text-muted-foreground">{formatBytes(entry.size ?? 0, locale)}</span>}
      {age !== '' && <span className="text-xs text-muted-foreground">{age}</span>}
      {showDownload && !entry.is_dir && (
        <DownloadLink target={{ root, path: entry.path }} className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100" />
      )}
      {hasMenu ? (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button size="icon-sm" variant="ghost" aria-label={t('explorer.files.actions')} className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100">
              <DotsThreeVertical />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            {onRename && (
              <DropdownMenuItem onSelect={onRename}>
                <PencilSimple /> {t('explorer.files.rename')}
              </DropdownMenuItem>
            )}
            {onMove && (
              <DropdownMenuItem onSelect={onMove}>
                <ArrowBendUpRight /> {t('explorer.files.move')}
              </DropdownMenuItem>
            )}
            {onDelete && (
              <>
                <DropdownMenuSeparator />
                <DropdownMenuItem onSelect={onDelete} className="text-destructive">
                  <Trash /> {t('common.delete')}
                </DropdownMenuItem>
              </>
            )}
          </DropdownMenuContent>
        </DropdownMenu>
      ) : (
        entry.is_dir && <CaretRight className="size-4 text-muted-foreground" />
      )}
    </m.div>
  )
}

interface FolderEntryListProps {
  root: string
  entries: ExploreEntry[]
  activePath?: string
  onOpen: (entry: ExploreEntry) => void
  onRename: (entry: ExploreEntry) => void
  onMove: (entry: ExploreEntry) => void
  onDelete: (entry: ExploreEntry) => void
}

export function FolderEntryList({ root, entries, activePath, onOpen, onRename, onMove, onDelete }: FolderEntryListProps) {
  const { t } = useI18n()
  if (entries.length === 0) return <EmptyHint label={t('explorer.empty.folder')} />
  return (
    <div className="flex flex-col">
      {entries.map((e, i) => (
        <ExploreEntryRow
          key={e.path}
          entry={e}
          root={root}
          index={i}
          isActive={e.path === activePath}
          showDownload={false}
          onClick={() => onOpen(e)}
          onRename={() => onRename(e)}
          onMove={() => onMove(e)}
          onDelete={() => onDelete(e)}
        />
      ))}
    </div>
  )
}

export function SlideList({ slides, activePath, onOpen }: { slides: ExploreEntry[]; activePath?: string; onOpen: (e: ExploreEntry) => void }) {
  const { t } = useI18n()
  if (slides.length === 0) return <EmptyHint label={t('explorer.empty.documents')} />
  return (
    <div className="flex flex-col">
      {slides.map((e, i) => (
        <ExploreEntryRow key={e.path} entry={e} root="slides" index={i} isActive={e.path === activePath} showDownload onClick={() => onOpen(e)} />
      ))}
    </div>
  )
}

// Drawn, never run: a deck's script could hold up the window.
function FramedPreview({ path, title }: { path: string; title: string }) {
  const src = useLinkAddress(path)
  if (!src) return <RingSpinner className="m-auto size-6" />
  return <iframe title={title} src={src} sandbox="" className="h-full w-full border-0" />
}

export function PreviewPanel({ preview, onClose }: { preview: RootPath; onClose: () => void }) {
  const { t } = useI18n()
  const slide = isSlideHtml(preview)
  const text = useExplorePreview(preview.root, preview.path, !slide && previewKind(extensionOfPath(preview.path)) === 'text')
  const name = text.data?.name ?? preview.path.split('/').pop() ?? preview.path
  const downloadable = preview.root === 'documents' || preview.root === 'slides'
  return (
    <m.aside
      data-testid="preview-panel"
      initial={{ x: 40, opacity: 0 }}
      animate={{ x: 0, opacity: 1 }}
      className="flex w-[480px] shrink-0 flex-col border-l bg-background"
    >
      <div className="flex items-center gap-2 border-b px-3 py-2">
        <FileIcon extension={extensionOfPath(preview.path)} size={16} />
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{name}</span>
        {downloadable && <DownloadLink target={preview} />}
        <Button size="icon-sm" variant="ghost" aria-label={t('explorer.files.closePreview')} onClick={onClose}>
          <X />
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {slide ? (
          <FramedPreview path={slideViewPath(preview)} title={t('explorer.files.slidesPreview')} />
        ) : (
          <FilePreviewBody root={preview.root} path={preview.path} name={name} text={text} />
        )}
      </div>
    </m.aside>
  )
}
