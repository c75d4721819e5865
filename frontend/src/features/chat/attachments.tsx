// What goes with a message: the attachment strip, the "@" path picker and the Docs dialog.
import { CaretRight, File as FileIcon, Folder, SpinnerGap, Warning, X } from '@phosphor-icons/react'
import { memo, useEffect, useRef, useState, type RefObject } from 'react'
import { fileIconFor, shortenFileName } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { browseAllowed } from './api'
import { extensionBadge, pickerKey, pickerRows, upTarget, type ComposerFile, type ImageAttachment, type PickerListing } from './composerLogic'

/** A file's icon in the colour of its kind. */
function KindIcon({ name, className }: { name: string; className?: string }) {
  const { Icon, color } = fileIconFor(name)
  return <Icon className={cn('shrink-0', className)} weight="duotone" color={color} data-color={color} />
}

export const AttachmentStrip = memo(function AttachmentStrip({ images, files, onRemoveImage, onRemoveFile }: { images: ImageAttachment[]; files: ComposerFile[]; onRemoveImage: (i: number) => void; onRemoveFile: (i: number) => void }) {
  const { t } = useI18n()
  if (images.length === 0 && files.length === 0) return null
  const remove = (label: string, onClick: () => void) => (
    <button type="button" aria-label={label} className="absolute right-1 top-1 rounded-full bg-background/80 p-0.5 hover:bg-background" onClick={onClick}>
      <X className="size-3" />
    </button>
  )
  return (
    <div className="flex gap-2 overflow-x-auto p-2" data-testid="attachment-strip">
      {images.map((img, i) => (
        <div key={img.preview_url + i} className="relative size-[7.5rem] shrink-0 overflow-hidden rounded-lg border" data-testid="attachment-image">
          <img src={img.preview_url} alt={`${t('composer.attached')} ${i + 1}`} className="size-full object-cover" />
          {remove(t('composer.removeImage'), () => onRemoveImage(i))}
        </div>
      ))}
      {files.map((f, i) => {
        const badge = extensionBadge(f)
        return (
          <div
            key={(f.path ?? f.folder_path ?? f.file_id ?? f.filename) + i}
            title={f.folder_path ?? f.filename}
            data-testid="attachment-file"
            data-status={f.status}
            data-path={f.path ?? f.folder_path ?? ''}
            className={cn('relative flex size-[7.5rem] shrink-0 flex-col items-center justify-center gap-1 rounded-lg border p-2 text-xs', f.status === 'error' && 'border-destructive')}
          >
            {f.type === 'folder' ? <Folder className="size-8" style={{ color: '#f59e0b' }} weight="fill" /> : <KindIcon name={f.filename} className="size-8" />}
            {badge && <span className="rounded bg-muted px-1 text-[10px] font-semibold">{badge}</span>}
            <span className="w-full truncate text-center">{shortenFileName(f.filename)}</span>
            {f.status === 'uploading' && <SpinnerGap className="absolute right-1 top-1 animate-spin" />}
            {f.status === 'error' && <Warning className="absolute left-1 top-1 text-destructive" />}
            {f.status !== 'uploading' && remove(t('composer.removeFile'), () => onRemoveFile(i))}
          </div>
        )
      })}
    </div>
  )
})

export interface PathPickerProps {
  query: string
  visible: boolean
  onSelect: (path: string) => void
  onClose: () => void
  field: RefObject<HTMLTextAreaElement | null>
}

export const PathPicker = memo(function PathPicker({ query, visible, onSelect, onClose, field }: PathPickerProps) {
  const { t } = useI18n()
  const [listing, setListing] = useState<PickerListing>({ path: '', entries: [], up: null })
  const [loading, setLoading] = useState(false)
  const [highlight, setHighlight] = useState(0)
  const box = useRef<HTMLDivElement>(null)
  const asked = useRef(0)

  // Only the allowed folders are listed; "" asks for the backend's start (the allowed folders).
  const list = (path?: string) => {
    const ticket = ++asked.current
    setLoading(true)
    browseAllowed(path)
      .then((r) => ticket === asked.current && setListing({ path: r.path, entries: r.entries ?? [], up: upTarget(r) }))
      .catch(() => ticket === asked.current && setListing((l) => ({ path: path ?? l.path, entries: [], up: l.up })))
      .finally(() => {
        if (ticket !== asked.current) return
        setLoading(false)
        setHighlight(0)
      })
  }
  useEffect(() => {
    if (visible) list()
    // each time it shows
  }, [visible])

  const rows = pickerRows(listing.up, listing.entries, query)
  const act = (key: string, index: number) => {
    const a = pickerKey(key, rows, index)
    if (!a) return false
    if (a.kind === 'move') setHighlight(a.to)
    else if (a.kind === 'up') {
      if (listing.up !== null) list(listing.up)
    }
    else if (a.kind === 'open') list(a.path)
    else if (a.kind === 'select') {
      onSelect(a.path)
      if (a.open) list(a.path)
    } else if (a.kind === 'close') onClose()
    return true
  }
  const actRef = useRef(act)
  actRef.current = act
  const highlightRef = useRef(highlight)
  highlightRef.current = highlight

  useEffect(() => {
    const el = field.current
    if (!visible || !el) return
    const onKey = (e: KeyboardEvent) => {
      if (actRef.current(e.key, highlightRef.current)) {
        e.preventDefault()
        e.stopPropagation()
      }
    }
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node
      if (!box.current?.contains(target) && !el.contains(target)) onClose()
    }
    el.addEventListener('keydown', onKey)
    document.addEventListener('mousedown', onDown)
    return () => {
      el.removeEventListener('keydown', onKey)
      document.removeEventListener('mousedown', onDown)
    }
  }, [visible, field, onClose])

  useEffect(() => {
    box.current?.querySelector(`[data-row="${highlight}"]`)?.scrollIntoView?.({ block: 'nearest' })
  }, [highlight])

  if (!visible) return null
  return (
    <div ref={box} data-testid="path-picker" data-folder={listing.path} className="absolute bottom-full left-0 z-20 mb-2 w-full max-w-md rounded-lg border bg-popover text-sm shadow-lg">
      <div className="truncate border-b px-3 py-1.5 font-mono text-xs text-muted-foreground">{listing.path || t('composer.allowedFolders')}</div>
      <div className="max-h-[240px] overflow-y-auto py-1">
        {rows.map((r, i) => {
          const up = r === '..'
          return (
            <div
              key={up ? '..' : r.path}
              data-row={i}
              data-testid="path-picker-row"
              data-path={up ? '..' : r.path}
              aria-selected={i === highlight}
              className={cn('flex cursor-pointer items-center gap-2 px-3 py-1', i === highlight && 'bg-muted')}
              onMouseEnter={() => setHighlight(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => act('Enter', i)}
            >
              {up || r.is_dir ? <Folder className="shrink-0" /> : <FileIcon className="shrink-0" />}
              <span className="flex-1 truncate">{up ? '..' : r.name}</span>
              {!up && r.is_dir && <CaretRight className="text-muted-foreground" />}
            </div>
          )
        })}
        {rows.length === 0 && !loading && <div className="px-3 py-2 text-muted-foreground">{t('composer.noResults')}</div>}
      </div>
      <div className="flex gap-3 border-t px-3 py-1 text-[11px] text-muted-foreground">
        <span>↑↓ {t('composer.hintNavigate')}</span>
        <span>↵ {t('composer.hintSelect')}</span>
        <span>→ {t('composer.hintOpen')}</span>
        <span>← {t('composer.hintUp')}</span>
      </div>
    </div>
  )
})
