// What goes with a message: the attachment strip, the "@" path picker and the Docs dialog.
import { CaretRight, File as FileIcon, Folder, SpinnerGap, Warning, X } from '@phosphor-icons/react'
import { useEffect, useRef, useState, type RefObject } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { useCloudDocsInfinite, type CloudDocument } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { browseAllowed } from './api'
import { extensionBadge, pickerKey, pickerRows, upTarget, type ComposerFile, type ImageAttachment, type PickerListing } from './composerLogic'

/** A name cut to 15 characters, keeping its extension. */
function shortName(name: string): string {
  if (name.length <= 15) return name
  const dot = name.lastIndexOf('.')
  const ext = dot > 0 ? name.slice(dot) : ''
  return `${name.slice(0, Math.max(1, 15 - ext.length - 1))}…${ext}`
}

export function AttachmentStrip({ images, files, onRemoveImage, onRemoveFile }: { images: ImageAttachment[]; files: ComposerFile[]; onRemoveImage: (i: number) => void; onRemoveFile: (i: number) => void }) {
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
            {f.type === 'folder' ? <Folder className="size-8" style={{ color: '#f59e0b' }} weight="fill" /> : <FileIcon className="size-8 text-muted-foreground" />}
            {badge && <span className="rounded bg-muted px-1 text-[10px] font-semibold">{badge}</span>}
            <span className="w-full truncate text-center">{shortName(f.filename)}</span>
            {f.status === 'uploading' && <SpinnerGap className="absolute right-1 top-1 animate-spin" />}
            {f.status === 'error' && <Warning className="absolute left-1 top-1 text-destructive" />}
            {f.status !== 'uploading' && remove(t('composer.removeFile'), () => onRemoveFile(i))}
          </div>
        )
      })}
    </div>
  )
}

export interface PathPickerProps {
  query: string
  visible: boolean
  onSelect: (path: string) => void
  onClose: () => void
  field: RefObject<HTMLTextAreaElement | null>
}

export function PathPicker({ query, visible, onSelect, onClose, field }: PathPickerProps) {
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
}

export const MAX_DOCS = 4

export function DocsAttachDialog({ open, onOpenChange, onAttach }: { open: boolean; onOpenChange: (open: boolean) => void; onAttach: (docs: CloudDocument[]) => void }) {
  const { t, locale } = useI18n()
  const [search, setSearch] = useState('')
  const [debounced, setDebounced] = useState('')
  const [selected, setSelected] = useState<string[]>([])
  useEffect(() => {
    if (!open) return
    setSearch('')
    setDebounced('')
    setSelected([])
  }, [open])
  useEffect(() => {
    const id = setTimeout(() => setDebounced(search), 300)
    return () => clearTimeout(id)
  }, [search])
  const docs = useCloudDocsInfinite(debounced, open)
  const full = selected.length >= MAX_DOCS
  const toggle = (id: string) => setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : s.length < MAX_DOCS ? [...s, id] : s))
  const onScroll = (el: HTMLDivElement) => {
    if (el.scrollHeight - el.scrollTop - el.clientHeight < 300 && docs.hasNextPage && !docs.isFetchingNextPage) void docs.fetchNextPage()
  }
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="docs-dialog" className="max-w-2xl">
        <DialogHeader>
          <DialogTitle>{t('chat.docsDialogTitle')}</DialogTitle>
        </DialogHeader>
        <div className="flex items-center gap-2">
          <Input value={search} placeholder={t('chat.docsSearchPlaceholder')} onChange={(e) => setSearch(e.target.value)} />
          {selected.length > 0 && (
            <span className="shrink-0 rounded bg-muted px-2 py-0.5 text-xs" data-testid="docs-count">
              {selected.length} / {MAX_DOCS}
              {full && ` ${t('chat.docsMaxReached')}`}
            </span>
          )}
        </div>
        <div className="max-h-80 overflow-y-auto" onScroll={(e) => onScroll(e.currentTarget)}>
          {docs.isLoading && Array.from({ length: 6 }, (_, i) => <div key={i} className="my-1 h-9 animate-pulse rounded bg-muted" />)}
          {!docs.connected && <div className="py-6 text-center text-sm text-muted-foreground">{t('chat.docsDisconnected')}</div>}
          {docs.connected && !docs.isLoading && docs.docs.length === 0 && (
            <div className="py-6 text-center text-sm text-muted-foreground">{search ? t('chat.docsNoMatchSearch') : t('chat.docsEmpty')}</div>
          )}
          {docs.docs.map((d) => {
            const on = selected.includes(d.id)
            const disabled = full && !on
            return (
              <button
                key={d.id}
                type="button"
                data-testid="docs-row"
                disabled={disabled}
                aria-pressed={on}
                onClick={() => toggle(d.id)}
                className={cn('flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-muted', on && 'bg-muted', disabled && 'opacity-40')}
              >
                <input type="checkbox" readOnly checked={on} tabIndex={-1} />
                <FileIcon />
                <span className="flex-1 truncate">{d.title || d.filename}</span>
                <span className="text-xs uppercase text-muted-foreground">{d.file_type}</span>
                {d.updated_at && <span className="text-xs text-muted-foreground">{new Date(d.updated_at).toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' })}</span>}
              </button>
            )
          })}
          {docs.isFetchingNextPage && <div className="py-2 text-center text-xs text-muted-foreground">{t('chat.docsLoading')}</div>}
        </div>
        {docs.docs.length > 0 && (
          <DialogFooter className="items-center">
            {docs.totalCount !== null && <span className="mr-auto text-xs text-muted-foreground">{t('chat.docsTotalFiles', { count: docs.totalCount })}</span>}
            <Button
              disabled={selected.length === 0}
              data-testid="docs-add"
              onClick={() => {
                onAttach(docs.docs.filter((d) => selected.includes(d.id)))
                onOpenChange(false)
              }}
            >
              {t('chat.docsAddFiles')} {selected.length > 0 && `(${selected.length})`}
            </Button>
          </DialogFooter>
        )}
      </DialogContent>
    </Dialog>
  )
}
