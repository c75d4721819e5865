// Cards that replace the standard result for some tools (batch, produced document, skill search)
// and two message cards with the same look (a learned skill, a spoken answer).
import { ArrowSquareOut, Brain, CaretDown, Eye, File, FileDoc, FilePdf, FilePpt, FileXls, FolderOpen, ImageBroken, MagnifyingGlass, Pause, Play, SpeakerHigh, type Icon } from '@phosphor-icons/react'
import { useEffect, useState, type KeyboardEvent, type ReactNode } from 'react'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { isBackendAddress } from '@/lib/api'
import { getDesktopAPI } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { resolvePreviewUrl } from './assistantText'
import { useOpenPath } from './references'
import type { ToolResult } from './shownParts'
import { documentTitle, findDocumentPath, parseBatchOutput, parseSkillsOutput } from './textMarkers'
import { formatAudioClock, knownToolDisplay } from './toolDisplay'
import { shownError, ToolOutputView, useAudioState } from './ToolViews'

const onActivate = (fn: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault()
    e.stopPropagation()
    fn()
  }
}

export function batchTitle(toolNames: string[], t: I18nValue['t']): string {
  if (toolNames.length > 0 && toolNames.every((n) => n === toolNames[0])) {
    const entry = knownToolDisplay(toolNames[0], t)
    if (entry) return entry.label
  }
  return t('tools.batch')
}

export function BatchResultCard({ result }: { result: ToolResult }) {
  const { t } = useI18n()
  const entries = parseBatchOutput(result.output)
  const failed = entries.filter((e) => e.isError).length
  const [open, setOpen] = useState(false)
  const [expanded, setExpanded] = useState<number | null>(null)
  const toggle = () => setOpen((o) => !o)
  return (
    <div role="button" tabIndex={0} className="cursor-pointer rounded-lg border border-border/60 px-3 py-2 text-sm" data-slot="batch-card" onClick={toggle} onKeyDown={onActivate(toggle)}>
      <div className="flex items-center gap-2">
        <span className="font-medium">{batchTitle(entries.map((e) => e.toolName), t)}</span>
        <span className="font-mono text-xs text-muted-foreground/70">{entries.length}x</span>
        {failed > 0 && <span className="text-xs text-destructive/70">{t('cards.failed', { count: failed })}</span>}
        <CaretDown size={12} className={cn('ml-auto transition-transform', open && 'rotate-180')} />
      </div>
      {open && (
        <ul className="mt-2 stack-1">
          {entries.map((e, i) => {
            const first = (e.isError ? shownError(e.output, t) : e.output).split('\n')[0]
            const line = first.length > 80 ? `${first.slice(0, 80)}...` : first
            const toggleEntry = () => setExpanded((x) => (x === i ? null : i))
            return (
              <li key={i}>
                <div
                  role="button"
                  tabIndex={0}
                  className="flex items-center gap-2 text-xs"
                  onClick={(ev) => {
                    ev.stopPropagation()
                    toggleEntry()
                  }}
                  onKeyDown={onActivate(toggleEntry)}
                >
                  <span className={cn('size-1.5 shrink-0 rounded-full', e.isError ? 'bg-destructive' : 'bg-muted-foreground/40')} />
                  <span className="shrink-0">{knownToolDisplay(e.toolName, t)?.label ?? e.toolName}</span>
                  <span className="text-muted-foreground">·</span>
                  <span className="min-w-0 truncate text-muted-foreground">{line}</span>
                  <CaretDown size={10} className={cn('ml-auto shrink-0', expanded === i && 'rotate-180')} />
                </div>
                {expanded === i && (
                  <div className="mt-1" onClick={(ev) => ev.stopPropagation()}>
                    <ToolOutputView output={e.output || t('cards.noOutput')} toolName={e.toolName} isError={e.isError} />
                  </div>
                )}
              </li>
            )
          })}
        </ul>
      )}
    </div>
  )
}

const DOCUMENT_EXTENSIONS = new Set(['pdf', 'docx', 'doc', 'xlsx', 'xls', 'csv', 'pptx', 'ppt', 'md', 'txt', 'html', 'odt', 'ods', 'odp', 'rtf', 'png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'])

const extensionOf = (path: string) => (/\.([^./\\]+)$/.exec(path)?.[1] ?? '').toLowerCase()

export function documentKind(path: string): { icon: Icon; tint: string } {
  const ext = extensionOf(path)
  if (ext === 'pdf') return { icon: FilePdf, tint: 'text-red-500 bg-red-500/10' }
  if (ext === 'docx' || ext === 'doc') return { icon: FileDoc, tint: 'text-blue-500 bg-blue-500/10' }
  if (ext === 'xlsx' || ext === 'xls' || ext === 'csv') return { icon: FileXls, tint: 'text-emerald-500 bg-emerald-500/10' }
  if (ext === 'pptx' || ext === 'ppt') return { icon: FilePpt, tint: 'text-orange-500 bg-orange-500/10' }
  return { icon: File, tint: 'text-muted-foreground bg-muted' }
}

/** Opens a path through the shell; anything that is not a document asks first. */
function useOpenDocument(): (path: string) => void {
  const { t } = useI18n()
  const openPath = useOpenPath()
  return (path) => {
    if (!DOCUMENT_EXTENSIONS.has(extensionOf(path)) && !window.confirm(t('cards.confirmOpen', { path }))) return
    openPath(path)
  }
}

export function revealPath(path: string): void {
  const api = getDesktopAPI()
  if (api && typeof api.revealInFinder === 'function') void api.revealInFinder(path)
}

export function DocumentResultCard({ result, onOpenArtifact }: { result: ToolResult; onOpenArtifact?: (url: string) => void }) {
  const { t } = useI18n()
  const openDocument = useOpenDocument()
  const path = findDocumentPath(result.output)
  if (!path) return null
  const kind = documentKind(path)
  const title = documentTitle(result.output, path)
  const preview = result.previewUrl ? resolvePreviewUrl(result.previewUrl) : undefined
  const inShell = !!getDesktopAPI()
  const KindIcon = kind.icon
  return (
    <div className="flex items-center gap-3 rounded-lg border border-border/60 p-2" data-slot="document-card">
      <span className={cn('flex size-10 shrink-0 items-center justify-center rounded-md', kind.tint)}>
        <KindIcon size={20} weight="duotone" />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{title}</div>
        <div className="truncate text-xs text-muted-foreground">{path}</div>
      </div>
      {preview && onOpenArtifact && (
        <button type="button" className={cn('inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-muted', kind.tint.split(' ')[0])} onClick={() => onOpenArtifact(preview)}>
          <Eye size={12} />
          {t('artifact.preview')}
        </button>
      )}
      {inShell && (
        <>
          <button
            type="button"
            className={cn('inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-muted', preview ? 'text-muted-foreground' : kind.tint.split(' ')[0])}
            onClick={() => openDocument(path)}
          >
            <ArrowSquareOut size={12} />
            {t('cards.open')}
          </button>
          <button type="button" title={t('cards.reveal')} aria-label={t('cards.reveal')} className="rounded-md p-1 text-muted-foreground hover:bg-muted" onClick={() => revealPath(path)}>
            <FolderOpen size={14} />
          </button>
        </>
      )}
    </div>
  )
}

const SKILL_CATEGORIES = ['debugging', 'configuration', 'architecture', 'performance', 'deployment', 'workflow', 'other'] as const
type SkillCategory = (typeof SKILL_CATEGORIES)[number]
const isSkillCategory = (c: string): c is SkillCategory => (SKILL_CATEGORIES as readonly string[]).includes(c)

/** A known category in the interface language; any other text as written. */
function useCategoryLabel(): (c: unknown) => string {
  const { t } = useI18n()
  return (c) => (typeof c !== 'string' ? '' : isSkillCategory(c) ? t(`cards.category.${c}`) : c)
}
const tagText = (t: unknown) => (typeof t === 'string' ? t : t && typeof t === 'object' && typeof (t as { name?: unknown }).name === 'string' ? (t as { name: string }).name : '')
const textOf = (v: unknown) => (typeof v === 'string' ? v : '')

export function SkillIcon({ icon, faviconUrl, size = 18 }: { icon?: unknown; faviconUrl?: unknown; size?: number }) {
  const i = textOf(icon)
  if (i !== '' && !i.startsWith('http')) return <span style={{ fontSize: size }}>{i}</span>
  const src = [i, textOf(faviconUrl)].find((s) => s.startsWith('http'))
  // the agent chose the address: an image elsewhere than the backend is named, never fetched
  if (src && isBackendAddress(src)) return <img src={src} alt="" width={size} height={size} className="rounded" />
  if (src)
    return (
      <span data-testid="skill-icon-remote" title={src} className="inline-flex shrink-0">
        <ImageBroken size={size} weight="duotone" className="text-muted-foreground" />
      </span>
    )
  return <Brain size={size} className="text-primary" />
}

export function SkillsFoundCard({ result, fallback }: { result: ToolResult; fallback: ReactNode }) {
  const { t } = useI18n()
  const categoryLabel = useCategoryLabel()
  const skills = parseSkillsOutput(result.output)
  const [expanded, setExpanded] = useState<number | null>(null)
  if (!skills) return <>{fallback}</>
  return (
    <div className="rounded-lg border border-primary/20 bg-linear-to-br from-primary/10 to-transparent p-2 text-sm" data-slot="skills-card">
      <div className="mb-1 flex items-center gap-1.5 text-xs font-medium">
        <MagnifyingGlass size={12} />
        {t(skills.length > 1 ? 'cards.skillsFoundMany' : 'cards.skillsFoundOne', { count: skills.length })}
      </div>
      {skills.map((s, i) => (
        <div key={i} className="rounded-md px-1 py-1 hover:bg-muted/50">
          <button type="button" className="flex w-full items-center gap-2 text-left" onClick={() => setExpanded((x) => (x === i ? null : i))}>
            <SkillIcon icon={s.icon} faviconUrl={s.favicon_url} />
            <span className="min-w-0 truncate">{textOf(s.title)}</span>
            <span className="rounded bg-muted px-1 text-[10px] uppercase">{categoryLabel(s.category)}</span>
            {(Array.isArray(s.tags) ? s.tags : []).slice(0, 3).map((tag, j) => (
              <span key={j} className="text-[10px] text-muted-foreground">
                {tagText(tag)}
              </span>
            ))}
            <span className={cn('ml-auto text-[10px] transition-transform', expanded === i && 'rotate-180')}>▼</span>
          </button>
          {expanded === i && (
            <div className="fade-up mt-1 stack-1 pl-6 text-xs">
              <div>
                <span className="font-medium">{t('cards.problem')}</span> {textOf(s.problem)}
              </div>
              <div>
                <span className="font-medium">{t('cards.solution')}</span>
                <pre className="mt-0.5 font-mono whitespace-pre-wrap">{textOf(s.solution)}</pre>
              </div>
            </div>
          )}
        </div>
      ))}
    </div>
  )
}

export function SkillLearnedCard({ data }: { data: unknown }) {
  const categoryLabel = useCategoryLabel()
  const d = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>
  const icon = textOf(d.icon)
  return (
    <div className="skill-learned-card flex max-w-md items-center gap-3 rounded-xl border border-primary/20 bg-linear-to-r from-primary/15 via-primary/5 to-transparent p-3" data-slot="skill-learned-card">
      {icon !== '' && !icon.startsWith('http') ? <span className="text-3xl">{icon}</span> : icon.startsWith('http') || textOf(d.favicon_url).startsWith('http') ? <SkillIcon icon={d.icon} faviconUrl={d.favicon_url} size={22} /> : <Brain size={22} className="animate-pulse text-primary" />}
      <div className="min-w-0">
        <div className="truncate text-sm font-medium">{textOf(d.title)}</div>
        <div className="mt-0.5 flex flex-wrap gap-1">
          <span className="rounded bg-primary/15 px-1 text-[10px] uppercase text-primary">{categoryLabel(d.category)}</span>
          {(Array.isArray(d.tags) ? d.tags : []).slice(0, 3).map((t, i) => (
            <span key={i} className="rounded bg-muted px-1 text-[10px] text-muted-foreground">
              {tagText(t)}
            </span>
          ))}
        </div>
      </div>
    </div>
  )
}

export function VoiceAnswerCard({ audio }: { audio: { base64?: string; duration?: number } }) {
  const { t } = useI18n()
  const { ref, playing, progress, events } = useAudioState()
  useEffect(() => {
    ref.current?.play().catch(() => undefined)
  }, [ref])
  return (
    <div className="fade-up mx-auto flex max-w-sm items-center gap-3 rounded-xl border border-primary/20 bg-linear-to-r from-primary/15 to-transparent p-3" data-slot="voice-answer-card">
      <audio ref={ref} src={`data:audio/mpeg;base64,${audio.base64 ?? ''}`} preload="auto" {...events} />
      <button
        type="button"
        aria-label={playing ? t('cards.pause') : t('cards.play')}
        className={cn('flex size-10 shrink-0 items-center justify-center rounded-full bg-primary text-primary-foreground', playing && 'animate-pulse')}
        onClick={() => {
          const a = ref.current
          if (a) void (a.paused ? a.play().catch(() => undefined) : a.pause())
        }}
      >
        {playing ? <Pause size={16} weight="fill" /> : <Play size={16} weight="fill" />}
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5 text-xs">
          <SpeakerHigh size={12} />
          <span>Kelmo parle</span>
          <span className="ml-auto text-muted-foreground tabular-nums">{formatAudioClock(audio.duration ?? 0)}</span>
        </div>
        <div className="mt-1.5 h-1 rounded-full bg-muted">
          <div className="h-full rounded-full bg-primary transition-[width] duration-150" style={{ width: `${Math.round(progress * 100)}%` }} />
        </div>
      </div>
    </div>
  )
}
