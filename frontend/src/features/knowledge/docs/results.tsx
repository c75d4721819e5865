// The results of the whole-computer search: the merged tiers with category chips, grouping and keyboard
// moves, and the plain "Elsewhere on your computer" section.
import { FolderOpen } from '@phosphor-icons/react'
import { useEffect, useMemo, useRef, useState } from 'react'
import { FileIcon } from '@/components/brand/file-icons'
import { Button } from '@/components/ui/button'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { webAppHost, webAppUrl } from '@/lib/api'
import { getDesktopAPI } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { openCloudDocument, openExternal } from './cloud'
import type { ViewMode } from './entries'
import { CATEGORIES, formatBytes, formatRelativeTime, hitCategory, hitSnippet, IMAGE_EXTENSIONS, type Category } from './format'
import { useOpenFile } from './openFile'
import { DocumentThumbnail, HighlightedText } from './parts'
import type { DocumentHit, TierFlags } from './search'

export const SHOWN_LIMIT = 30

const canOpenFiles = () => typeof getDesktopAPI()?.openFile === 'function'
const canRevealFiles = () => typeof getDesktopAPI()?.revealInFinder === 'function'

/** Opens a local file with its default application; a missing or refused file is told in a toast. */
export function openHit(hit: DocumentHit, openFile: (path: string) => void): void {
  if (hit.path) {
    openFile(hit.path)
  } else if (hit.id) {
    openCloudDocument(hit.id, hit.account_slug || 'user')
  }
}

/** "/home/ann" or "/Users/ann" of the first local path, when it lies under one. */
export function homePrefix(results: DocumentHit[], folders: string[] = ['Users', 'home'], slash = true): string | null {
  const first = results.find((r) => r.path)?.path
  if (!first) return null
  for (const top of folders) {
    const m = first.match(new RegExp(`^(/${top}/[^/]+)${slash ? '/' : ''}`))
    if (m) return m[1]
  }
  return null
}

export function parentDisplay(parent: string, prefix: string | null): string {
  if (prefix && (parent === prefix || parent.startsWith(`${prefix}/`))) return `~${parent.slice(prefix.length)}`
  return parent
}

/** Splits at <b> and </b>: pieces at odd positions were between the tags. */
export function snippetPieces(text: string): string[] {
  return text.split(/<\/?b>/)
}

export function SnippetText({ text }: { text: string }) {
  if (!text) return null
  return (
    <p className="truncate text-xs text-muted-foreground" data-slot="snippet">
      {snippetPieces(text).map((piece, i) =>
        i % 2 === 1 ? (
          <span key={i} className="font-medium text-foreground">
            {piece}
          </span>
        ) : (
          <span key={i}>{piece}</span>
        ),
      )}
    </p>
  )
}

export function ExtensionBadge({ extension }: { extension: string }) {
  const text = extension.replace(/^\./, '').toUpperCase()
  if (!text) return null
  return <span className="rounded bg-muted px-1 text-[10px] font-semibold text-muted-foreground">{text}</span>
}

export function SectionHeading({ label }: { label: string }) {
  return <h3 className="mt-4 mb-2 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{label}</h3>
}

function GroupHeading({ label, count, viewMode }: { label: string; count: number; viewMode: ViewMode }) {
  return (
    <div className={cn('text-[11px] font-semibold tracking-wide text-muted-foreground uppercase', viewMode === 'cards' && 'col-span-full')}>
      {label} · {count}
    </div>
  )
}

function CategoryChip({ label, count, active, onClick }: { label: string; count: number; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={active}
      className={cn(
        'rounded-full border px-3 py-1 text-xs',
        active ? 'border-brand bg-brand/10 text-foreground' : 'text-muted-foreground hover:bg-muted',
      )}
    >
      {label} <span className="opacity-60">{count}</span>
    </button>
  )
}

interface LocalHit {
  path: string
  name: string
  parent: string
  extension: string
  size: number
  modified: string
}

const asLocal = (h: DocumentHit): LocalHit => ({
  path: h.path ?? '',
  name: h.name || h.filename || '',
  parent: h.parent ?? '',
  extension: h.extension ?? '',
  size: h.size ?? 0,
  modified: h.modified ?? '',
})

interface HitProps {
  hit: LocalHit
  parentDisplay: string
  index: number
  query: string
  snippet?: string
  badge?: string
  active?: boolean
}

function RevealButton({ path }: { path: string }) {
  const { t } = useI18n()
  if (!canRevealFiles()) return null
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      title={t('docs.showInFinder')}
      aria-label={t('docs.showInFinder')}
      className="opacity-0 group-hover:opacity-100"
      onClick={(e) => {
        e.stopPropagation()
        void getDesktopAPI()?.revealInFinder(path)
      }}
    >
      <FolderOpen />
    </Button>
  )
}

function TimeText({ modified, className }: { modified: string; className?: string }) {
  const { locale } = useI18n()
  if (!modified) return null
  const d = new Date(modified)
  return (
    <span className={className} title={Number.isNaN(d.getTime()) ? undefined : d.toLocaleString(locale)}>
      {formatRelativeTime(modified, undefined, locale)}
    </span>
  )
}

export function HitCard({ hit, parentDisplay: parent, index, query, snippet, badge, active }: HitProps) {
  const { t, locale } = useI18n()
  const openFile = useOpenFile()
  const ext = hit.extension.toLowerCase()
  return (
    <div
      data-slot="hit-card"
      data-path={hit.path}
      style={{ animationDelay: `${index * 15}ms` }}
      onClick={() => openFile(hit.path)}
      className={cn(
        'group relative flex flex-col overflow-hidden rounded-xl border bg-card',
        canOpenFiles() && 'cursor-pointer',
        active && 'ring-2 ring-brand',
      )}
    >
      <div className="relative aspect-[4/3] bg-muted/40">
        <DocumentThumbnail path={hit.path} extension={ext} size={384} frameClassName="h-full w-full border-0" className="object-cover" />
        {!IMAGE_EXTENSIONS.has(ext) && (
          <span className="absolute top-2 left-2 rounded bg-background/80 px-1.5 py-0.5 text-[10px] font-semibold">
            {ext.replace(/^\./, '').toUpperCase() || t('docs.fileBadge')}
          </span>
        )}
        {badge && (
          <span className="absolute top-2 right-2 rounded bg-background/80 px-1.5 py-0.5 text-[10px]" data-slot="tier-badge">
            {badge}
          </span>
        )}
        <div className="absolute right-1 bottom-1">
          <RevealButton path={hit.path} />
        </div>
      </div>
      <div className="flex flex-col gap-0.5 p-2">
        <span className="truncate text-sm font-medium" title={hit.name}>
          <HighlightedText text={hit.name} query={query} />
        </span>
        <span className="truncate text-xs text-muted-foreground" title={parent}>
          {parent}
        </span>
        {snippet && <SnippetText text={snippet} />}
        <span className="text-xs text-muted-foreground">
          {formatBytes(hit.size, locale)}
          {hit.modified && ' · '}
          <TimeText modified={hit.modified} />
        </span>
      </div>
    </div>
  )
}

export function HitRow({ hit, parentDisplay: parent, index, query, snippet, active }: HitProps) {
  const { locale } = useI18n()
  const openFile = useOpenFile()
  return (
    <div
      data-slot="hit-row"
      data-path={hit.path}
      style={{ animationDelay: `${index * 15}ms` }}
      onClick={() => openFile(hit.path)}
      className={cn(
        'group flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-muted/60',
        canOpenFiles() && 'cursor-pointer',
        active && 'ring-2 ring-brand',
      )}
    >
      <FileIcon extension={hit.extension} size={22} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm">
            <HighlightedText text={hit.name} query={query} />
          </span>
          <ExtensionBadge extension={hit.extension} />
        </div>
        <div className="truncate text-xs text-muted-foreground">{parent}</div>
        {snippet && <SnippetText text={snippet} />}
      </div>
      <TimeText modified={hit.modified} className="hidden text-xs text-muted-foreground sm:inline" />
      <span className="w-20 text-right text-xs text-muted-foreground">{formatBytes(hit.size, locale)}</span>
      <RevealButton path={hit.path} />
    </div>
  )
}

function cloudTitle(r: DocumentHit, t: I18nValue['t']) {
  return r.title || r.filename || r.id || t('docs.untitled')
}
function cloudType(r: DocumentHit) {
  const fromName = r.filename && r.filename.includes('.') ? r.filename.slice(r.filename.lastIndexOf('.') + 1) : ''
  return (r.file_type || fromName || '').toLowerCase()
}

function SourceLine() {
  return (
    <span className="text-xs text-muted-foreground">
      Orvik ·{' '}
      <button
        type="button"
        className="hover:underline"
        onClick={(e) => {
          e.stopPropagation()
          void openExternal(webAppUrl())
        }}
      >
        {webAppHost()}
      </button>
    </span>
  )
}

function CloudLogo() {
  const { t } = useI18n()
  return (
    <span className="flex size-6 items-center justify-center rounded-full bg-black" title={t('docs.fromOrvik')} aria-label={t('docs.fromOrvik')}>
      <img src="/orvik-logo.png" alt="Orvik" className="size-4" />
    </span>
  )
}

export function CloudResultCard({ result, index, query, active }: { result: DocumentHit; index: number; query: string; active?: boolean }) {
  const { t, locale } = useI18n()
  const type = cloudType(result)
  const title = cloudTitle(result, t)
  return (
    <div
      data-slot="cloud-card"
      style={{ animationDelay: `${index * 15}ms` }}
      onClick={() => openCloudDocument(result.id, result.account_slug || 'user')}
      className={cn('group flex cursor-pointer flex-col overflow-hidden rounded-xl border bg-gradient-to-br from-brand/10 to-transparent', active && 'ring-2 ring-brand')}
    >
      <div className="relative flex aspect-[4/3] items-center justify-center">
        <FileIcon extension={type || 'doc'} size={44} />
        <span className="absolute top-2 left-2 rounded bg-background/80 px-1.5 py-0.5 text-[10px] font-semibold">
          {type.replace(/^\./, '').toUpperCase() || t('docs.docBadge')}
        </span>
        <span className="absolute right-2 bottom-2">
          <CloudLogo />
        </span>
      </div>
      <div className="flex flex-col gap-0.5 p-2">
        <span className="truncate text-sm font-medium" title={title}>
          <HighlightedText text={title} query={query} />
        </span>
        <SourceLine />
        <SnippetText text={hitSnippet(result)} />
        <span className="text-xs text-muted-foreground">
          {(result.size ?? 0) > 0 && formatBytes(result.size ?? 0, locale)}
          {(result.size ?? 0) > 0 && result.modified && ' · '}
          {result.modified && <TimeText modified={result.modified} />}
        </span>
      </div>
    </div>
  )
}

export function CloudResultRow({ result, index, query, active }: { result: DocumentHit; index: number; query: string; active?: boolean }) {
  const { t, locale } = useI18n()
  const type = cloudType(result)
  const title = cloudTitle(result, t)
  return (
    <div
      data-slot="cloud-row"
      style={{ animationDelay: `${index * 15}ms` }}
      onClick={() => openCloudDocument(result.id, result.account_slug || 'user')}
      className={cn('flex cursor-pointer items-center gap-3 rounded-lg bg-gradient-to-r from-brand/10 to-transparent px-3 py-2', active && 'ring-2 ring-brand')}
    >
      <CloudLogo />
      <FileIcon extension={type || 'doc'} size={22} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm">
            <HighlightedText text={title} query={query} />
          </span>
          <ExtensionBadge extension={type} />
        </div>
        <SourceLine />
        <SnippetText text={hitSnippet(result)} />
      </div>
      {result.modified && <TimeText modified={result.modified} className="hidden text-xs text-muted-foreground sm:inline" />}
      {(result.size ?? 0) > 0 && <span className="text-xs text-muted-foreground">{formatBytes(result.size ?? 0, locale)}</span>}
    </div>
  )
}

export interface Box {
  top: number
  left: number
  right: number
  bottom: number
}

/**
 * Whether a key typed with focus on `el` is for the results view: not while a dialog or menu is open or
 * holds the focus (its fields and buttons keep their keys), nor in a field other than a search or text box.
 */
export function keyIsForResults(el: HTMLElement | null, doc: Document = document): boolean {
  if (inOpenLayer(el, doc)) return false
  if (!el) return true
  if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable) return false
  if (el.tagName === 'INPUT') {
    const type = (el as HTMLInputElement).type
    return type === 'search' || type === 'text'
  }
  return true
}

/** Whether "/" may take the focus to the page's search box: not from a text field, nor while a dialog or menu is open. */
export function slashIsForSearch(el: HTMLElement | null, doc: Document = document): boolean {
  if (inOpenLayer(el, doc)) return false
  return !el || !(el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable)
}

// The focus is in a dialog or menu, or a modal dialog covers the page.
function inOpenLayer(el: HTMLElement | null, doc: Document): boolean {
  const layers = '[role="dialog"],[role="alertdialog"],[role="menu"],[role="listbox"]'
  return !!el?.closest(layers) || !!doc.querySelector('[role="dialog"][aria-modal="true"],[role="alertdialog"]')
}

/** The next active position from `active` in a direction, by the items' on-screen boxes. */
export function spatialMove(boxes: (Box | null)[], active: number, dir: 'left' | 'right' | 'up' | 'down'): number {
  const a = boxes[active]
  if (!a) return active
  let best = active
  let bestRow = Infinity
  let bestCol = Infinity
  boxes.forEach((b, i) => {
    if (i === active || !b) return
    const sameRow = Math.abs(b.top - a.top) < 6
    let row = 0
    let col = 0
    if (dir === 'left') {
      if (!sameRow || b.right > a.left + 6) return
      col = a.left - b.right
    } else if (dir === 'right') {
      if (!sameRow || b.left < a.right - 6) return
      col = b.left - a.right
    } else {
      const cx = (b.left + b.right) / 2 - (a.left + a.right) / 2
      if (dir === 'down' ? !(b.top > a.top + 6) : !(b.top < a.top - 6)) return
      row = Math.abs(b.top - a.top)
      col = Math.abs(cx)
    }
    if (row < bestRow || (row === bestRow && col < bestCol)) {
      best = i
      bestRow = row
      bestCol = col
    }
  })
  return best
}

/** What the results view shows for its inputs and state. */
export function shownResults(results: DocumentHit[], category: Category | null, showAll: boolean) {
  const counts = new Map<Category, number>()
  for (const r of results) {
    const c = hitCategory(r)
    counts.set(c, (counts.get(c) ?? 0) + 1)
  }
  const filtered = category ? results.filter((r) => hitCategory(r) === category) : results
  const capped = showAll ? filtered : filtered.slice(0, SHOWN_LIMIT)
  const shown = [...capped.filter((r) => r.path), ...capped.filter((r) => !r.path)]
  return { counts, filtered, shown, hidden: filtered.length - shown.length }
}

export interface UnifiedResultsProps {
  results: DocumentHit[]
  tiers: TierFlags
  isSearching: boolean
  query: string
  viewMode: ViewMode
}

export function UnifiedResults({ results, tiers, isSearching, query, viewMode }: UnifiedResultsProps) {
  const { t } = useI18n()
  const [category, setCategory] = useState<Category | null>(null)
  const [showAll, setShowAll] = useState(false)
  const [active, setActive] = useState(0)
  const items = useRef<(HTMLDivElement | null)[]>([])

  const [seenQuery, setSeenQuery] = useState(query)
  if (seenQuery !== query) {
    setSeenQuery(query)
    setCategory(null)
    setShowAll(false)
    setActive(0)
  }
  const selectCategory = (c: Category | null) => {
    setCategory(c)
    setActive(0)
  }

  const { counts, filtered, shown, hidden } = useMemo(() => shownResults(results, category, showAll), [results, category, showAll])
  const chips = useMemo(() => [null, ...CATEGORIES.filter((c) => (counts.get(c) ?? 0) > 0)] as (Category | null)[], [counts])
  const grouped = shown.some((r) => r.path) && shown.some((r) => !r.path)
  const prefix = homePrefix(results)
  const reported = Object.values(tiers).filter(Boolean).length
  const allTiers = Object.keys(tiers).length

  const openFile = useOpenFile()
  const state = useRef({ chips, category, shown, active, viewMode, openFile })
  state.current = { chips, category, shown, active, viewMode, openFile }

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !keyIsForResults(document.activeElement as HTMLElement | null)) return
      const s = state.current
      if (e.key === 'Tab') {
        if (s.shown.length === 0 && s.chips.length <= 1) return
        e.preventDefault()
        const i = s.chips.indexOf(s.category)
        const n = s.chips.length
        selectCategory(s.chips[(i + (e.shiftKey ? n - 1 : 1)) % n])
        return
      }
      if (s.shown.length === 0) return
      const last = s.shown.length - 1
      const boxes = () => items.current.slice(0, s.shown.length).map((n) => (n ? n.getBoundingClientRect() : null))
      let next = s.active
      if (e.key === 'ArrowDown') next = s.viewMode === 'cards' ? spatialMove(boxes(), s.active, 'down') : Math.min(s.active + 1, last)
      else if (e.key === 'ArrowUp') next = s.viewMode === 'cards' ? spatialMove(boxes(), s.active, 'up') : Math.max(s.active - 1, 0)
      else if (e.key === 'ArrowRight' && s.viewMode === 'cards') next = spatialMove(boxes(), s.active, 'right')
      else if (e.key === 'ArrowLeft' && s.viewMode === 'cards') next = spatialMove(boxes(), s.active, 'left')
      else if (e.key === 'Enter') {
        e.preventDefault()
        const hit = s.shown[s.active]
        if (hit) openHit(hit, s.openFile)
        return
      } else return
      e.preventDefault()
      setActive(next)
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])

  useEffect(() => {
    items.current[active]?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' })
  }, [active])

  const localCount = shown.filter((r) => r.path).length
  const firstCloud = shown.findIndex((r) => !r.path)
  const tierLabel = (source?: string) => {
    if (!source) return undefined
    const key = `docs.tier.${source}`
    const text = t(key as never)
    return text === key ? source : text
  }

  return (
    <section data-slot="unified-results">
      <SectionHeading
        label={isSearching ? t('docs.results.searching', { done: reported, total: allTiers }) : t('docs.results.count', { count: results.length })}
      />
      {results.length > 0 && (
        <div className="mb-3 flex flex-wrap gap-2" data-slot="category-chips">
          {chips.map((c) => (
            <CategoryChip
              key={c ?? 'all'}
              label={c ? t(`docs.category.${c}`) : t('docs.category.all')}
              count={c ? (counts.get(c) ?? 0) : results.length}
              active={category === c}
              onClick={() => selectCategory(c === null || category === c ? null : c)}
            />
          ))}
        </div>
      )}
      {category && filtered.length === 0 && <p className="text-sm text-muted-foreground">{t('docs.results.noResultsInCategory')}</p>}
      {filtered.length > 0 && (
        <div className={viewMode === 'cards' ? 'grid grid-cols-3 gap-3 md:grid-cols-4 lg:grid-cols-6 2xl:grid-cols-8' : 'flex flex-col gap-1'}>
          {shown.map((r, i) => {
            const key = r.path || r.id || `unified-${i}`
            const isActive = i === active
            return (
              <div key={key} className="contents">
                {grouped && i === 0 && <GroupHeading label={t('docs.group.onDevice')} count={localCount} viewMode={viewMode} />}
                {grouped && i === firstCloud && (
                  <GroupHeading label={t('docs.group.cloudOrvik')} count={shown.length - localCount} viewMode={viewMode} />
                )}
                <div ref={(n) => void (items.current[i] = n)}>
                  {r.path ? (
                    viewMode === 'cards' ? (
                      <HitCard hit={asLocal(r)} parentDisplay={parentDisplay(r.parent ?? '', prefix)} index={i} query={query} snippet={hitSnippet(r)} badge={tierLabel(r.source)} active={isActive} />
                    ) : (
                      <HitRow hit={asLocal(r)} parentDisplay={parentDisplay(r.parent ?? '', prefix)} index={i} query={query} snippet={hitSnippet(r)} active={isActive} />
                    )
                  ) : viewMode === 'cards' ? (
                    <CloudResultCard result={r} index={i} query={query} active={isActive} />
                  ) : (
                    <CloudResultRow result={r} index={i} query={query} active={isActive} />
                  )}
                </div>
              </div>
            )
          })}
        </div>
      )}
      {hidden > 0 && (
        <Button variant="ghost" size="sm" className="mt-3" onClick={() => setShowAll(true)}>
          {t('docs.results.showAll', { count: filtered.length })}
          {category ? ` ${t(`docs.category.${category}`).toLowerCase()}` : ''}
        </Button>
      )}
    </section>
  )
}

export interface SystemSearchSectionProps {
  hits: DocumentHit[]
  loading: boolean
  truncated: boolean
  query: string
  viewMode: ViewMode
}

export function SystemSearchSection({ hits, loading, truncated, query, viewMode }: SystemSearchSectionProps) {
  const { t } = useI18n()
  const prefix = homePrefix(hits, ['Users'], false)
  const heading = loading
    ? t('docs.searchingComputer')
    : hits.length === 0
      ? t('docs.elsewhereNoMatches', { query })
      : t('docs.elsewhereCount', { count: `${hits.length}${truncated ? '+' : ''}` })
  return (
    <section data-slot="system-search">
      <SectionHeading label={heading} />
      {!loading && hits.length > 0 && (
        <div className={viewMode === 'cards' ? 'grid grid-cols-3 gap-3 md:grid-cols-4 lg:grid-cols-6 2xl:grid-cols-8' : 'flex flex-col gap-1'}>
          {hits.map((h, i) =>
            viewMode === 'cards' ? (
              <HitCard key={h.path} hit={asLocal(h)} parentDisplay={parentDisplay(h.parent ?? '', prefix)} index={i} query={query} />
            ) : (
              <HitRow key={h.path} hit={asLocal(h)} parentDisplay={parentDisplay(h.parent ?? '', prefix)} index={i} query={query} />
            ),
          )}
        </div>
      )}
    </section>
  )
}
