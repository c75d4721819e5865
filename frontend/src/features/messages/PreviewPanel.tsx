// The side panel that shows an artifact page or a document preview, with zoom, source, versions,
// download and open-in-browser.
import { ArrowClockwise, ArrowSquareOut, Check, DownloadSimple, LinkSimple, MagnifyingGlassMinus, MagnifyingGlassPlus, X } from '@phosphor-icons/react'
import { useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { withTokenParam } from '@/lib/api'
import { getDesktopAPI } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { exportDocument, fetchSourceText } from './api'
import { documentOf, dragWidth, getPreviewHistory, isDocumentPreview, isWebAddress, previewDisplayName, recordPreviewUrl, subscribePreviewHistory, zoomIn, zoomOut } from './preview'
import './messages.css'

/** Drag state shared by both side panels: column cursor and no selection on the whole page. */
export function useResizeDrag(maxShare: number, setWidth: (w: number) => void) {
  const [resizing, setResizing] = useState(false)
  useEffect(() => {
    if (!resizing) return
    const move = (e: PointerEvent) => setWidth(dragWidth(window.innerWidth, e.clientX, maxShare))
    const up = () => setResizing(false)
    const body = document.body.style
    const prev = [body.cursor, body.userSelect]
    body.cursor = 'col-resize'
    body.userSelect = 'none'
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
    return () => {
      body.cursor = prev[0]
      body.userSelect = prev[1]
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
    }
  }, [resizing, maxShare, setWidth])
  return { resizing, start: () => setResizing(true) }
}

function IconButton({ label, onClick, children, className }: { label: string; onClick: () => void; children: React.ReactNode; className?: string }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} className={cn('rounded-md p-1.5 text-muted-foreground hover:bg-muted hover:text-foreground', className)}>
      {children}
    </button>
  )
}

export function PreviewPanel({ url, onClose }: { url: string; onClose: () => void }) {
  const { t } = useI18n()
  const [width, setWidth] = useState(560)
  const drag = useResizeDrag(0.8, setWidth)
  const [mode, setMode] = useState<'preview' | 'code'>('preview')
  const [zoom, setZoom] = useState(1)
  const [current, setCurrent] = useState(url)
  const [source, setSource] = useState<string | null>(null)
  const [failed, setFailed] = useState(false)
  const [copied, setCopied] = useState(false)
  const [reloads, setReloads] = useState(0)
  const history = useSyncExternalStore(subscribePreviewHistory, getPreviewHistory)

  const [shownUrl, setShownUrl] = useState<string | null>(null)
  if (shownUrl !== url) {
    setShownUrl(url)
    setCurrent(url)
    setMode('preview')
    setZoom(1)
    setSource(null)
    setFailed(false)
  }
  useEffect(() => recordPreviewUrl(url), [url])

  const isDoc = isDocumentPreview(current)
  const loaded = isDoc ? withTokenParam(current) : current
  const web = isWebAddress(current)

  const fetching = useRef<string | null>(null)
  useEffect(() => {
    if (mode !== 'code' || source !== null || failed || !web) return
    const ctrl = new AbortController()
    fetching.current = loaded
    void fetchSourceText(loaded, ctrl.signal).then((text) => {
      if (ctrl.signal.aborted || fetching.current !== loaded) return
      if (text === null) setFailed(true)
      else setSource(text)
    })
    return () => ctrl.abort()
  }, [mode, source, failed, loaded, reloads, web])

  const clearSource = () => {
    setSource(null)
    setFailed(false)
  }
  const frame = useRef<HTMLIFrameElement>(null)
  const download = async () => {
    const id = toast.loading(t('artifact.download'))
    const doc = documentOf(current, window.location.origin)
    try {
      if (!doc || doc.filename === '') throw new Error('no file name')
      const { path } = await exportDocument(doc.filename, doc.root)
      const api = getDesktopAPI()
      if (api && typeof api.revealInFinder === 'function') void api.revealInFinder(path)
      toast.success(path, { id })
    } catch {
      toast.error('Download failed', { id })
    }
  }
  const position = history.indexOf(current)

  return (
    <aside className="panel-enter relative flex h-full shrink-0 flex-col border-l bg-card" style={{ width }} data-slot="preview-panel">
      <div className="absolute top-0 bottom-0 left-0 z-10 w-1.5 cursor-col-resize hover:bg-primary/30" onPointerDown={drag.start} />
      <div className="flex h-11 shrink-0 items-center gap-1 border-b px-2">
        <div className="flex rounded-md bg-muted p-0.5 text-xs">
          {(['preview', 'code'] as const).map((m) => (
            <button key={m} type="button" className={cn('rounded px-2 py-0.5', mode === m && 'bg-background shadow-sm')} onClick={() => setMode(m)}>
              {t(m === 'preview' ? 'artifact.preview' : 'artifact.code')}
            </button>
          ))}
        </div>
        <span className="mx-1 min-w-0 flex-1 truncate text-sm" title={current} data-slot="preview-name">
          {previewDisplayName(current)}
        </span>
        {mode === 'preview' && (
          <>
            <IconButton label={t('artifact.zoomOut')} onClick={() => setZoom(zoomOut)}>
              <MagnifyingGlassMinus size={14} />
            </IconButton>
            <button type="button" title={t('artifact.zoomReset')} className="w-10 text-xs tabular-nums" onClick={() => setZoom(1)} data-slot="zoom">
              {`${Math.round(zoom * 100)}%`}
            </button>
            <IconButton label={t('artifact.zoomIn')} onClick={() => setZoom(zoomIn)}>
              <MagnifyingGlassPlus size={14} />
            </IconButton>
          </>
        )}
        <IconButton
          label={t('artifact.copyUrl')}
          onClick={() => {
            navigator.clipboard.writeText(current).then(
              () => {
                setCopied(true)
                setTimeout(() => setCopied(false), 1000)
              },
              () => undefined,
            )
          }}
        >
          {copied ? <Check size={14} /> : <LinkSimple size={14} />}
        </IconButton>
        <IconButton
          label={t('common.refresh')}
          onClick={() => {
            if (frame.current) frame.current.src = loaded
            clearSource()
            setReloads((n) => n + 1)
          }}
        >
          <ArrowClockwise size={14} />
        </IconButton>
        {isDoc && (
          <IconButton label={t('artifact.download')} onClick={() => void download()}>
            <DownloadSimple size={14} />
          </IconButton>
        )}
        {/* the token stays out of addresses handed to the browser */}
        <IconButton label={t('artifact.openExternal')} onClick={() => web && window.open(current, '_blank', 'noopener,noreferrer')}>
          <ArrowSquareOut size={14} />
        </IconButton>
        <IconButton label={t('common.close')} onClick={onClose}>
          <X size={14} />
        </IconButton>
      </div>
      <div className="min-h-0 flex-1 overflow-auto bg-white">
        {!web ? (
          <div className="h-full bg-background p-3 text-xs text-muted-foreground" role="status">
            {t('artifact.notWebAddress')}
          </div>
        ) : mode === 'preview' ? (
          <iframe
            ref={frame}
            key={loaded}
            title="Artifact preview"
            src={loaded}
            sandbox="allow-scripts allow-forms allow-popups"
            className={cn('origin-top-left border-0 bg-white', drag.resizing && 'pointer-events-none')}
            style={{ width: `${100 / zoom}%`, height: `${100 / zoom}%`, transform: `scale(${zoom})` }}
          />
        ) : (
          <div className="h-full bg-background p-3 text-xs">
            {failed ? (
              <span className="text-muted-foreground">{t('artifact.codeUnavailable')}</span>
            ) : source === null ? (
              <span className="text-muted-foreground">{t('common.loading')}</span>
            ) : (
              <pre className="font-mono break-all whitespace-pre-wrap select-text">{source}</pre>
            )}
          </div>
        )}
      </div>
      {history.length > 1 && (
        <div className="flex h-9 shrink-0 items-center gap-2 border-t px-3 text-xs text-muted-foreground" data-slot="versions">
          <span>{t('artifact.versions')}</span>
          {history.map((u, i) => (
            <button
              key={u}
              type="button"
              aria-label={`v${i + 1}`}
              title={previewDisplayName(u)}
              className={cn('size-2 rounded-full', u === current ? 'bg-primary ring-2 ring-primary/30' : 'bg-muted-foreground/30')}
              onClick={() => {
                setCurrent(u)
                clearSource()
              }}
            />
          ))}
          <span className="ml-auto">{`v${position + 1}`}</span>
        </div>
      )}
    </aside>
  )
}
