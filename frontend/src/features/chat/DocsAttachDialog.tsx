// The composer's "Import from Docs" dialog: the cloud documents as a grid or a list, up to four picked at a
// time, the next page fetched when the last one comes into view.
import { Check, GridFour, ListBullets, SpinnerGap, X } from '@phosphor-icons/react'
import { memo, useEffect, useRef, useState } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { useCloudDocsInfinite, type CloudDocument } from '@/features/knowledge'
import { fileIconFor } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

export const MAX_DOCS = 4

type View = 'grid' | 'list'

/** The next page is asked for when the last document comes within 100 px of the list's view. */
function useLastRowObserver(root: React.RefObject<HTMLElement | null>, last: HTMLElement | null, onSeen: () => void) {
  const seen = useRef(onSeen)
  useEffect(() => {
    seen.current = onSeen
  })
  useEffect(() => {
    if (!last || typeof IntersectionObserver === 'undefined') return
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && seen.current(), {
      root: root.current,
      rootMargin: '100px',
      threshold: 0.1,
    })
    io.observe(last)
    return () => io.disconnect()
  }, [root, last])
}

interface EntryProps {
  doc: CloudDocument
  view: View
  on: boolean
  disabled: boolean
  onToggle: () => void
  entryRef?: (el: HTMLElement | null) => void
}

function DocumentEntry({ doc, view, on, disabled, onToggle, entryRef }: EntryProps) {
  const { locale } = useI18n()
  const { Icon, color } = fileIconFor(doc.filename || `document.${doc.file_type ?? ''}`)
  const name = doc.title || doc.filename
  const date = doc.updated_at ? new Date(doc.updated_at).toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }) : null
  const box = (
    <span className={cn('flex size-4 shrink-0 items-center justify-center rounded border', on && 'border-primary bg-primary text-primary-foreground')} aria-hidden>
      {on && <Check className="size-3" weight="bold" />}
    </span>
  )
  return (
    <button
      ref={entryRef}
      type="button"
      data-testid="docs-row"
      data-view={view}
      disabled={disabled}
      aria-pressed={on}
      onClick={onToggle}
      className={cn(
        'rounded-lg text-left text-sm hover:bg-muted',
        view === 'grid' ? 'relative flex flex-col items-center gap-1 border p-3' : 'flex w-full items-center gap-2 px-2 py-1.5',
        on && 'bg-muted',
        disabled && 'opacity-40',
      )}
    >
      {view === 'grid' ? <span className="absolute left-2 top-2">{box}</span> : box}
      <Icon className={view === 'grid' ? 'size-9' : 'size-5 shrink-0'} weight="duotone" color={color} data-color={color} />
      <span className={cn('truncate', view === 'grid' ? 'w-full text-center' : 'flex-1')}>{name}</span>
      <span className="text-xs uppercase text-muted-foreground">{doc.file_type}</span>
      {date && <span className="text-xs text-muted-foreground">{date}</span>}
    </button>
  )
}

export const DocsAttachDialog = memo(function DocsAttachDialog({ open, onOpenChange, onAttach }: { open: boolean; onOpenChange: (open: boolean) => void; onAttach: (docs: CloudDocument[]) => void }) {
  const { t } = useI18n()
  const [search, setSearch] = useState('')
  const [debounced, setDebounced] = useState('')
  const [selected, setSelected] = useState<string[]>([])
  const [view, setView] = useState<View>('grid')
  const scroller = useRef<HTMLDivElement>(null)
  const [last, setLast] = useState<HTMLElement | null>(null)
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
  const more = () => {
    if (docs.hasNextPage && !docs.isFetchingNextPage) void docs.fetchNextPage()
  }
  useLastRowObserver(scroller, last, more)
  const onScroll = (el: HTMLDivElement) => {
    if (el.scrollHeight - el.scrollTop - el.clientHeight < 300) more()
  }
  const layout = view === 'grid' ? 'grid grid-cols-1 gap-2 sm:grid-cols-2 md:grid-cols-3' : 'flex flex-col gap-0.5'
  const viewButton = (v: View, label: string, Glyph: typeof GridFour) => (
    <Button variant="ghost" size="icon-sm" aria-label={label} title={label} aria-pressed={view === v} data-testid={`docs-view-${v}`} className={cn(view === v && 'bg-muted')} onClick={() => setView(v)}>
      <Glyph />
    </Button>
  )
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="docs-dialog" className="max-w-2xl">
        <DialogHeader>
          <DialogTitle>{t('chat.docsDialogTitle')}</DialogTitle>
        </DialogHeader>
        <div className="flex items-center gap-2">
          <div className="relative flex-1">
            <Input value={search} placeholder={t('chat.docsSearchPlaceholder')} onChange={(e) => setSearch(e.target.value)} className="pr-8" />
            {search && (
              <button type="button" aria-label={t('chat.docsClearSearch')} data-testid="docs-clear" className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 text-muted-foreground hover:bg-muted" onClick={() => setSearch('')}>
                <X className="size-3.5" />
              </button>
            )}
          </div>
          {selected.length > 0 && (
            <span className="shrink-0 rounded bg-muted px-2 py-0.5 text-xs" data-testid="docs-count">
              {selected.length} / {MAX_DOCS}
              {full && ` ${t('chat.docsMaxReached')}`}
            </span>
          )}
          {viewButton('grid', t('chat.docsGridView'), GridFour)}
          {viewButton('list', t('chat.docsListView'), ListBullets)}
        </div>
        <div ref={scroller} className="max-h-80 overflow-y-auto" onScroll={(e) => onScroll(e.currentTarget)} data-testid="docs-scroller">
          {docs.isLoading && (
            <div className={layout}>
              {Array.from({ length: 6 }, (_, i) => (
                <div key={i} className={cn('animate-pulse rounded bg-muted', view === 'grid' ? 'h-24' : 'h-9')} data-testid="docs-placeholder" />
              ))}
            </div>
          )}
          {!docs.connected && <div className="py-6 text-center text-sm text-muted-foreground">{t('chat.docsDisconnected')}</div>}
          {docs.connected && !docs.isLoading && docs.docs.length === 0 && (
            <div className="py-6 text-center text-sm text-muted-foreground">{search ? t('chat.docsNoMatchSearch') : t('chat.docsEmpty')}</div>
          )}
          <div className={layout}>
            {docs.docs.map((d, i) => (
              <DocumentEntry
                key={d.id}
                doc={d}
                view={view}
                on={selected.includes(d.id)}
                disabled={full && !selected.includes(d.id)}
                onToggle={() => toggle(d.id)}
                entryRef={i === docs.docs.length - 1 ? setLast : undefined}
              />
            ))}
          </div>
          {docs.isFetchingNextPage && (
            <div className="flex items-center justify-center gap-2 py-2 text-xs text-muted-foreground" data-testid="docs-more">
              <SpinnerGap className="size-3.5 animate-spin" />
              {t('chat.docsLoading')}
            </div>
          )}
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
})
