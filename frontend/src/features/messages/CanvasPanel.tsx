// The side panel the agent draws in: one page or a deck of slides, rendered in an isolated frame.
import { ArrowLeft, ArrowRight, ArrowsIn, ArrowsOut, X } from '@phosphor-icons/react'
import { useEffect, useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { publishCanvasPage } from './api'
import { canvasDocument, stepSlide, type CanvasView } from './canvas'
import { useResizeDrag } from './PreviewPanel'
import './messages.css'

export function CanvasPanel({ state, onClose, onNavigate }: { state: CanvasView; onClose: () => void; onNavigate: (index: number) => void }) {
  const { t } = useI18n()
  const [width, setWidth] = useState(560)
  const [fullscreen, setFullscreen] = useState(false)
  const drag = useResizeDrag(0.9, setWidth)
  const isSlides = state.type === 'slides'
  const slides = state.slides ?? []
  const index = state.currentSlide ?? 0
  const count = slides.length

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && fullscreen) {
        setFullscreen(false)
        return
      }
      if (!isSlides || count === 0) return
      if (e.key === 'ArrowLeft') onNavigate(stepSlide(index, -1, count))
      else if (e.key === 'ArrowRight') onNavigate(stepSlide(index, 1, count))
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [fullscreen, isSlides, count, index, onNavigate])

  // Agent HTML is drawn, never run: the frame allows nothing (no scripts, an opaque origin) and the backend
  // serves the page as a document of its own whose policy loads nothing from outside it. A frame shares
  // the window's web process and thread, so a script in it could stall the whole window; a page without
  // scripts cannot. When the backend cannot take the page, the panel says so (a srcdoc frame would take
  // the window's own policy, which lets pictures load from the web).
  const doc = canvasDocument(state, t('canvas.noSlides'), t('canvas.noContent'))
  const [served, setServed] = useState<{ doc: string; url: string | null } | null>(null)
  useEffect(() => {
    let live = true
    publishCanvasPage(doc).then(
      (url) => live && setServed({ doc, url }),
      () => live && setServed({ doc, url: null }),
    )
    return () => {
      live = false
    }
  }, [doc])
  const ready = served?.doc === doc ? served : null
  return (
    <aside
      className={cn('panel-enter flex flex-col bg-card', fullscreen ? 'fixed inset-0 z-50' : 'relative h-full shrink-0 border-l')}
      style={fullscreen ? undefined : { width }}
      data-slot="canvas-panel"
    >
      {!fullscreen && <div className="absolute top-0 bottom-0 left-0 z-10 w-1.5 cursor-col-resize hover:bg-primary/30" onPointerDown={drag.start} />}
      <div className="flex h-11 shrink-0 items-center gap-2 border-b bg-muted/40 px-3 text-sm">
        <span className="font-medium text-primary">{isSlides ? t('canvas.slides') : t('canvas.canvas')}</span>
        <span className="min-w-0 flex-1 truncate text-muted-foreground">{state.title ?? ''}</span>
        {isSlides && count > 0 && (
          <>
            <button type="button" aria-label={t('canvas.previousSlide')} disabled={index <= 0} className="rounded p-1 hover:bg-muted disabled:opacity-40" onClick={() => onNavigate(stepSlide(index, -1, count))}>
              <ArrowLeft size={14} />
            </button>
            <span className="text-xs tabular-nums" data-slot="slide-position">{`${index + 1}/${count}`}</span>
            <button type="button" aria-label={t('canvas.nextSlide')} disabled={index >= count - 1} className="rounded p-1 hover:bg-muted disabled:opacity-40" onClick={() => onNavigate(stepSlide(index, 1, count))}>
              <ArrowRight size={14} />
            </button>
          </>
        )}
        <button type="button" title={fullscreen ? t('canvas.exitFullscreen') : t('canvas.fullscreen')} aria-label={fullscreen ? t('canvas.exitFullscreen') : t('canvas.fullscreen')} className="rounded p-1 hover:bg-muted" onClick={() => setFullscreen((f) => !f)}>
          {fullscreen ? <ArrowsIn size={14} /> : <ArrowsOut size={14} />}
        </button>
        <button type="button" title={t('canvas.close')} aria-label={t('canvas.close')} className="rounded p-1 hover:bg-muted" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      {ready?.url ? (
        <iframe
          key={ready.url}
          title={t('canvas.canvas')}
          src={ready.url}
          sandbox=""
          referrerPolicy="no-referrer"
          className={cn('min-h-0 w-full flex-1 border-0', drag.resizing && 'pointer-events-none')}
        />
      ) : (
        ready && (
          <p className="p-3 text-xs text-muted-foreground" role="status">
            {t('canvas.unavailable')}
          </p>
        )
      )}
    </aside>
  )
}
