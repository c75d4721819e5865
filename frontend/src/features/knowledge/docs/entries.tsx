// Cards and rows for the workspace's files and folders, their menu, and the card/list switch.
import {
  ArrowBendUpRight,
  CloudArrowUp,
  DotsThree,
  Folder,
  FolderOpen,
  List,
  PencilSimple,
  SquaresFour,
  Trash,
} from '@phosphor-icons/react'
import { m } from 'motion/react'
import type { PointerEvent } from 'react'
import { FileIcon } from '@/components/brand/file-icons'
import { Button } from '@/components/ui/button'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { Tabs, TabsList, TabsTrigger } from '@/components/ui/tabs'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { useUploadToCloud } from './cloud'
import type { ExploreEntry } from './explore'
import { formatBytes, formatRelativeTime, IMAGE_EXTENSIONS } from './format'
import { useOpenFile } from './openFile'
import { DocumentThumbnail, HighlightedText } from './parts'

export type ViewMode = 'cards' | 'list'

/** Marks elements a pointer press on which must not start a drag. */
export const NO_DRAG = 'data-no-drag'

export interface EntryProps {
  entry: ExploreEntry
  index: number
  isActive: boolean
  isDragOver: boolean
  isDragging: boolean
  searchQuery: string
  onClick: () => void
  onRename: () => void
  onMove: () => void
  onDelete: () => void
  onPointerDown: (e: PointerEvent, entry: ExploreEntry) => void
  isOrvikConnected: boolean
  documentsDir: string
}

/** The absolute path of a workspace entry, with "~/" expanded by the shell's home folder when known. */
export function absoluteEntryPath(documentsDir: string, path: string): string {
  return `${documentsDir}/${path}`
}

const extText = (entry: ExploreEntry) => (entry.extension ?? '').replace(/^\./, '').toUpperCase()

function EntryMenu({
  entry,
  onRename,
  onMove,
  onDelete,
  isOrvikConnected,
  documentsDir,
  upload,
}: Pick<EntryProps, 'entry' | 'onRename' | 'onMove' | 'onDelete' | 'isOrvikConnected' | 'documentsDir'> & {
  upload: ReturnType<typeof useUploadToCloud>
}) {
  const { t } = useI18n()
  const api = getDesktopAPI()
  const openFile = useOpenFile()
  const absolute = absoluteEntryPath(documentsDir, entry.path)
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={entry.name}
          data-no-drag=""
          data-slot="entry-menu-button"
          className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"
          onClick={(e) => e.stopPropagation()}
        >
          <DotsThree weight="bold" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" onClick={(e) => e.stopPropagation()}>
        <DropdownMenuItem onClick={onRename}>
          <PencilSimple /> {t('docs.menu.rename')}
        </DropdownMenuItem>
        <DropdownMenuItem onClick={onMove}>
          <ArrowBendUpRight /> {t('docs.menu.move')}
        </DropdownMenuItem>
        {!entry.is_dir && (
          <DropdownMenuItem onClick={() => openFile(absolute)}>
            <ArrowBendUpRight /> {t('docs.menu.openWithDefault')}
          </DropdownMenuItem>
        )}
        <DropdownMenuItem onClick={() => void api?.revealInFinder?.(absolute)}>
          <FolderOpen /> {t('docs.menu.showInFinder')}
        </DropdownMenuItem>
        {!entry.is_dir && isOrvikConnected && (
          <DropdownMenuItem disabled={upload.isPending} onClick={() => upload.mutate({ file_path: entry.path })}>
            <CloudArrowUp /> {upload.isPending ? t('docs.menu.uploading') : t('docs.menu.uploadToTolmar')}
          </DropdownMenuItem>
        )}
        <DropdownMenuSeparator />
        <DropdownMenuItem variant="destructive" onClick={onDelete}>
          <Trash /> {t('docs.menu.delete')}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  )
}

function entryState({ isDragging, isDragOver, isActive, entry }: EntryProps) {
  return cn(
    isDragging && 'opacity-40',
    entry.is_dir && isDragOver && 'border-brand ring-2 ring-brand',
    isActive ? 'bg-brand/10' : 'hover:bg-muted/60 hover:shadow-sm',
  )
}

export function EntryCard(props: EntryProps) {
  const { t, locale } = useI18n()
  const { entry, index, searchQuery, onClick, onPointerDown, isDragOver } = props
  const upload = useUploadToCloud()
  const ext = (entry.extension ?? '').toLowerCase()
  const normalizedExt = ext && !ext.startsWith('.') ? `.${ext}` : ext
  return (
    <m.div
      initial={{ opacity: 0, scale: 0.96 }}
      animate={{ opacity: 1, scale: entry.is_dir && isDragOver ? 1.05 : 1 }}
      transition={{ delay: index * 0.02 }}
      data-slot="entry-card"
      data-drop-path={entry.is_dir ? entry.path : undefined}
      data-entry-path={entry.path}
      onPointerDown={(e) => onPointerDown(e, entry)}
      onClick={onClick}
      className={cn('group relative flex cursor-pointer flex-col overflow-hidden rounded-xl border bg-card', entryState(props))}
    >
      <div className="relative flex aspect-[4/3] items-center justify-center bg-muted/40">
        {entry.is_dir ? (
          <Folder weight="duotone" className="size-16 text-brand" />
        ) : (
          <DocumentThumbnail
            path={absoluteEntryPath(props.documentsDir, entry.path)}
            extension={normalizedExt}
            size={256}
            frameClassName="h-full w-full border-0"
            className="object-cover"
          />
        )}
        {!entry.is_dir && !IMAGE_EXTENSIONS.has(normalizedExt) && (
          <span className="absolute top-2 left-2 rounded bg-background/80 px-1.5 py-0.5 text-[10px] font-semibold">
            {extText(entry) || t('docs.fileBadge')}
          </span>
        )}
        <div className="absolute top-1 right-1">
          <EntryMenu {...props} upload={upload} />
        </div>
      </div>
      <div className="flex flex-col gap-0.5 p-2">
        <span className="truncate text-sm font-medium" title={entry.name}>
          <HighlightedText text={entry.name} query={searchQuery} />
        </span>
        {!entry.is_dir && <span className="text-xs text-muted-foreground">{formatBytes(entry.size ?? 0, locale)}</span>}
      </div>
    </m.div>
  )
}

export function EntryRow(props: EntryProps) {
  const { locale } = useI18n()
  const { entry, index, searchQuery, onClick, onPointerDown } = props
  const upload = useUploadToCloud()
  const ext = extText(entry)
  return (
    <m.div
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ delay: index * 0.01 }}
      data-slot="entry-row"
      data-drop-path={entry.is_dir ? entry.path : undefined}
      data-entry-path={entry.path}
      onPointerDown={(e) => onPointerDown(e, entry)}
      onClick={onClick}
      className={cn('group flex cursor-pointer items-center gap-3 rounded-lg border border-transparent px-3 py-2', entryState(props))}
    >
      {entry.is_dir ? (
        <Folder weight="duotone" className="size-5 shrink-0 text-brand" />
      ) : (
        <FileIcon extension={entry.extension ?? ''} size={20} />
      )}
      <span className="flex min-w-0 flex-1 items-center gap-2">
        <span className="truncate text-sm">
          <HighlightedText text={entry.name} query={searchQuery} />
        </span>
        {!entry.is_dir && ext && (
          <span className="rounded bg-muted px-1 text-[10px] font-semibold text-muted-foreground">{ext}</span>
        )}
      </span>
      {entry.modified && (
        <span className="hidden text-xs text-muted-foreground sm:inline">{formatRelativeTime(entry.modified, undefined, locale)}</span>
      )}
      {!entry.is_dir && (
        <span className="w-20 text-right text-xs text-muted-foreground">{formatBytes(entry.size ?? 0, locale)}</span>
      )}
      <EntryMenu {...props} upload={upload} />
    </m.div>
  )
}

export function ViewModeToggle({ value, onChange }: { value: ViewMode; onChange: (mode: ViewMode) => void }) {
  const { t } = useI18n()
  return (
    <Tabs value={value} onValueChange={(v) => onChange(v as ViewMode)}>
      <TabsList>
        <TabsTrigger value="cards" title={t('docs.cardView')} aria-label={t('docs.cardView')}>
          <SquaresFour />
        </TabsTrigger>
        <TabsTrigger value="list" title={t('docs.listView')} aria-label={t('docs.listView')}>
          <List />
        </TabsTrigger>
      </TabsList>
    </Tabs>
  )
}
