// Views inside an opened tool row: arguments, highlighted output with line numbers, audio and images
// a tool returned, and the Preview button of produced documents.
import { Browser, Pause, Play } from '@phosphor-icons/react'
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject, type SyntheticEvent } from 'react'
import { markAudioPlayed, playAudio } from '@/features/media'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { resolvePreviewUrl } from './assistantText'
import { highlightCode, peekHighlighted, type Highlighted, type Token } from './highlight'
import { highlightFrames } from './highlightQueue'
import { TOOL_CALL_FAILED, type ToolResult } from './shownParts'
import { ERROR_PREFIX, extractImageMarkers, imageDisplayText, isFailedOutput, parseAudioMarker, stripToolPrefix } from './textMarkers'
import { formatAudioClock } from './toolDisplay'
import './messages.css'

// One observer per margin for all the blocks of a page, each element with what to do once near.
const nearWatchers = new Map<string, { io: IntersectionObserver; waiting: Map<Element, () => void> }>()

function watchNear(el: Element, margin: string, onNear: () => void): () => void {
  let w = nearWatchers.get(margin)
  if (!w) {
    const waiting = new Map<Element, () => void>()
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const done = e.isIntersecting && waiting.get(e.target)
          if (!done) continue
          waiting.delete(e.target)
          io.unobserve(e.target)
          done()
        }
      },
      { rootMargin: margin },
    )
    w = { io, waiting }
    nearWatchers.set(margin, w)
  }
  const { io, waiting } = w
  waiting.set(el, onNear)
  io.observe(el)
  return () => {
    if (waiting.get(el) !== onNear) return
    waiting.delete(el)
    io.unobserve(el)
  }
}

/**
 * True once the element has come within `margin` of the visible area (and from then on); true at
 * once where there is no IntersectionObserver.
 */
export function useNearViewport(ref: RefObject<Element | null>, margin = '600px'): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined')
  useEffect(() => {
    const el = ref.current
    if (near || !el) return
    return watchNear(el, margin, () => setNear(true))
  }, [near, ref, margin])
  return near
}

/**
 * The highlighted form of `code` once it is ready (at once when this text was highlighted before),
 * or null while plain text is shown. Answers go onto the page a frame at a time (see highlightQueue).
 */
export function useHighlighted(code: string, lang: string, enabled = true): Highlighted | null {
  const [state, setState] = useState<{ key: string; result: Highlighted } | null>(null)
  const key = `${lang}\u0000${code}`
  const known = enabled && lang !== 'text' && state?.key !== key ? peekHighlighted(code, lang) : undefined
  useEffect(() => {
    if (!enabled || lang === 'text' || known) return
    let withdraw: (() => void) | undefined
    let live = true
    void highlightCode(code, lang).then((result) => {
      if (!live || result.lines.length === 0) return
      const weight = result.lines.reduce((n, l) => n + l.length + 1, 0)
      withdraw = highlightFrames.add(() => setState({ key, result }), weight)
    })
    return () => {
      live = false
      withdraw?.()
    }
  }, [code, lang, key, enabled, known])
  if (!enabled) return null
  if (state?.key === key) return state.result
  return known && known.lines.length > 0 ? known : null
}

/**
 * Lines of code, one element each; token lines with one span per coloured run. Built outside React:
 * a long answer holds thousands of runs, and they never change once built. With `numbered`, each line
 * gets its number from a CSS counter, which is neither selected nor copied with the text.
 */
export function CodeLines({ lines, numbered = false }: { lines: readonly (Token[] | string)[]; numbered?: boolean }) {
  const ref = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    const doc = el.ownerDocument
    const all = doc.createDocumentFragment()
    for (const line of lines) {
      const row = doc.createElement('div')
      if (typeof line === 'string') row.textContent = line || ' '
      else if (line.length === 0) row.textContent = ' '
      else
        for (const t of line) {
          if (!t.color) {
            row.append(t.content)
            continue
          }
          const span = doc.createElement('span')
          span.style.color = t.color
          span.textContent = t.content
          row.append(span)
        }
      all.append(row)
    }
    el.replaceChildren(all)
  }, [lines])
  return <div ref={ref} className="code-lines" data-slot="code-lines" data-numbered={numbered || undefined} />
}

export function JsonView({ data }: { data: unknown }) {
  const text = JSON.stringify(data, null, 2) ?? String(data)
  const lines = useHighlighted(text, 'json')
  return (
    <pre className="max-h-60 overflow-auto font-mono text-xs leading-relaxed" data-slot="json-view" data-highlighted={lines?.by}>
      {lines ? <CodeLines lines={lines.lines} /> : text}
    </pre>
  )
}

const isPlain = (v: unknown) => v === null || typeof v !== 'object'

export function ToolArgsView({ args, toolName }: { args: Record<string, unknown>; toolName: string }) {
  if (toolName === 'execute_terminal' && typeof args.command === 'string') {
    return (
      <div className="font-mono text-xs break-all whitespace-pre-wrap" data-slot="tool-args">
        {args.command}
      </div>
    )
  }
  const keys = Object.keys(args)
  if (keys.length <= 5 && keys.every((k) => isPlain(args[k]))) {
    return (
      <div className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 font-mono text-xs" data-slot="tool-args">
        {keys.map((k) => (
          <div key={k} className="contents">
            <span className="text-muted-foreground/70">{k}</span>
            <span className="truncate">{String(args[k])}</span>
          </div>
        ))}
      </div>
    )
  }
  return <JsonView data={args} />
}

export function outputLanguage(output: string, toolName: string): string {
  if (toolName === 'execute_terminal') return 'shellscript'
  if (toolName === 'neon_run_sql') return 'sql'
  return /^\s*[{[]/.test(output) ? 'json' : 'text'
}

/** A failed call's text in the interface's language: the "Error:" its result starts with is the page's own word. */
export function shownError(output: string, t: I18nValue['t']): string {
  if (output === TOOL_CALL_FAILED) return t('cards.callFailed')
  return output.startsWith(ERROR_PREFIX) ? t('cards.errorPrefix') + output.slice(ERROR_PREFIX.length) : output
}

export function ToolOutputView({ output: given, toolName, isError }: { output: string; toolName: string; isError: boolean }) {
  const { t } = useI18n()
  const output = isError ? shownError(given, t) : given
  const lang = outputLanguage(output, toolName)
  const lines = useMemo(() => output.split('\n'), [output])
  // highlighted only once it comes near the visible area: a long answer's far blocks cost nothing
  const ref = useRef<HTMLDivElement>(null)
  const near = useNearViewport(ref)
  const tokens = useHighlighted(output, lang, !isError && near)
  return (
    <div
      ref={ref}
      className={cn('tool-output max-h-60 overflow-auto font-mono text-xs leading-relaxed break-all whitespace-pre-wrap', isError ? 'text-destructive' : 'text-muted-foreground')}
      style={{ containIntrinsicSize: `auto ${Math.min(240, lines.length * 19.5)}px` }}
      data-slot="tool-output"
      data-highlighted={tokens?.by}
    >
      <CodeLines lines={tokens?.lines ?? lines} numbered={lines.length > 3} />
    </div>
  )
}

/** An <audio> element's ref, whether it plays and how far it got (0 to 1), with the handlers that follow it. */
export function useAudioState() {
  const ref = useRef<HTMLAudioElement>(null)
  const [playing, setPlaying] = useState(false)
  const [progress, setProgress] = useState(0)
  const events = {
    onPlay: () => setPlaying(true),
    onPause: () => setPlaying(false),
    onEnded: () => {
      setPlaying(false)
      setProgress(1)
    },
    onTimeUpdate: (e: SyntheticEvent<HTMLAudioElement>) => {
      const a = e.currentTarget
      if (a.duration > 0) setProgress(a.currentTime / a.duration)
    },
  }
  return { ref, playing, progress, events }
}

function AudioPlayer({ base64, duration, needsClick, onPlayed }: { base64: string; duration: number; needsClick: boolean; onPlayed: () => void }) {
  const { t } = useI18n()
  const { ref, playing, progress, events } = useAudioState()
  return (
    <div className="stack-1" data-slot="tool-audio">
      {needsClick && !playing && <div className="text-xs text-primary">{t('cards.clickPlay')}</div>}
      <div className="flex items-center gap-2">
        <audio ref={ref} src={`data:audio/mpeg;base64,${base64}`} preload="auto" {...events} />
        <button
          type="button"
          aria-label={playing ? t('cards.pause') : t('cards.play')}
          className={cn('flex size-6 items-center justify-center rounded-full bg-muted', needsClick && 'bg-primary/20 text-primary')}
          onClick={(e) => {
            e.stopPropagation()
            const a = ref.current
            if (!a) return
            if (a.paused) a.play().then(onPlayed, (err: unknown) => console.error('Audio play failed:', err))
            else a.pause()
          }}
        >
          {playing ? <Pause size={12} weight="fill" /> : <Play size={12} weight="fill" />}
        </button>
        <div className="h-1 flex-1 rounded-full bg-muted">
          <div className="h-full rounded-full bg-primary transition-[width] duration-150" style={{ width: `${Math.round(progress * 100)}%` }} />
        </div>
        <span className="text-[11px] text-muted-foreground tabular-nums">{formatAudioClock(duration)}</span>
      </div>
    </div>
  )
}

const PREVIEW_TOOLS = new Set(['create_document', 'edit_document', 'convert_document'])

export function ToolResultView({ result, messageId, onOpenArtifact }: { result: ToolResult; messageId?: string; onOpenArtifact?: (url: string) => void }) {
  const { t } = useI18n()
  // one marker while the output is the same: the clip is asked for once, not again with every render
  const audio = useMemo(() => parseAudioMarker(result.output, messageId), [result.output, messageId])
  const images = extractImageMarkers(result.output)
  const withoutAudio = audio ? audio.displayText : result.output
  const display = images.length > 0 ? imageDisplayText(withoutAudio) : withoutAudio
  const isError = isFailedOutput(display)
  const [needsClick, setNeedsClick] = useState(false)
  const marker = audio?.marker

  useEffect(() => {
    if (!marker || marker.wasStreamed || !marker.base64 || !messageId) return
    // the shared player skips clips heard before, in this run or an earlier one
    playAudio(marker.base64, marker.audioId).catch(() => setNeedsClick(true))
  }, [marker, messageId])

  const name = stripToolPrefix(result.name)
  return (
    <div className="stack-2" data-slot="tool-result">
      {marker && (
        <AudioPlayer
          base64={marker.base64}
          duration={marker.duration}
          needsClick={needsClick}
          onPlayed={() => {
            markAudioPlayed(marker.audioId)
            setNeedsClick(false)
          }}
        />
      )}
      {images.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {images.map((src, i) => (
            <img key={i} src={src} alt={t('cards.image', { number: i + 1 })} className="max-h-64 rounded-md border" />
          ))}
        </div>
      )}
      {PREVIEW_TOOLS.has(name) && result.previewUrl && onOpenArtifact && (
        <button
          type="button"
          className="inline-flex items-center gap-1 rounded-md bg-primary/10 px-2 py-1 text-xs text-primary hover:bg-primary/20"
          onClick={(e) => {
            e.stopPropagation()
            onOpenArtifact(resolvePreviewUrl(result.previewUrl!))
          }}
        >
          <Browser size={12} />
          {t('artifact.preview')}
        </button>
      )}
      {display !== '' ? (
        <ToolOutputView output={display} toolName={name} isError={isError} />
      ) : (
        !marker && images.length === 0 && <ToolOutputView output={t('cards.noOutput')} toolName={name} isError={false} />
      )}
    </div>
  )
}
