// The side panel that shows an artifact page or a document preview, with zoom, source, versions,
// download and open-in-browser.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { backendBaseUrl } from '@/lib/api'
import { getDesktopAPI } from '@/lib/desktop'
import { useLinkAddress } from '@/lib/linkAddress'
import { exportDocument, fetchSourceText, previewRefusal } from './api'
import { documentOf, documentPreviewPath, dragWidth, getPreviewHistory, isWebAddress, recordPreviewUrl, subscribePreviewHistory } from './preview'
import { PreviewBody } from './PreviewBody'
import { PreviewToolbar, PreviewVersions, type PreviewMode } from './PreviewToolbar'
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

/** The page's source text, fetched when the code view is shown; cleared to fetch again. */
function usePreviewSource(active: boolean, loaded: string, reloads: number) {
  const [source, setSource] = useState<string | null>(null)
  const [failed, setFailed] = useState(false)
  useEffect(() => {
    if (!active || source !== null || failed) return
    // a change of address or a reload aborts the fetch under way, so its late answer is dropped
    const ctrl = new AbortController()
    void fetchSourceText(loaded, ctrl.signal).then((text) => {
      if (ctrl.signal.aborted) return
      if (text === null) setFailed(true)
      else setSource(text)
    })
    return () => ctrl.abort()
  }, [active, source, failed, loaded, reloads])
  const clear = () => {
    setSource(null)
    setFailed(false)
  }
  return { source, failed, clear }
}

/** The status with which the backend refuses the framed document (a picture past the pixel cap, a missing file),
 *  so the panel says why in the interface's words rather than framing the refusal's JSON. */
function usePreviewRefusal(address: string | undefined, reloads: number): number | null {
  const [refused, setRefused] = useState<{ address: string; status: number | null } | null>(null)
  useEffect(() => {
    if (address === undefined) return
    const ctrl = new AbortController()
    void previewRefusal(address, ctrl.signal).then((status) => {
      if (!ctrl.signal.aborted) setRefused({ address, status })
    })
    return () => ctrl.abort()
  }, [address, reloads])
  return refused !== null && refused.address === address ? refused.status : null
}

export function PreviewPanel({ url, onClose }: { url: string; onClose: () => void }) {
  const { t } = useI18n()
  const [width, setWidth] = useState(560)
  const drag = useResizeDrag(0.8, setWidth)
  const [mode, setMode] = useState<PreviewMode>('preview')
  const [zoom, setZoom] = useState(1)
  const [current, setCurrent] = useState(url)
  const [reloads, setReloads] = useState(0)
  const history = useSyncExternalStore(subscribePreviewHistory, getPreviewHistory)

  // A document is framed with a token for its one address, never the backend token: the page it shows
  // may hand its own address to anyone (a referrer, a link).
  const doc = documentOf(current, backendBaseUrl())
  const isDoc = doc !== undefined
  const linked = useLinkAddress(doc ? documentPreviewPath(doc) : null)
  const loaded = isDoc ? linked : current
  const web = isWebAddress(current)
  const code = usePreviewSource(mode === 'code' && web && loaded !== undefined, loaded ?? '', reloads)
  const refused = usePreviewRefusal(isDoc ? loaded : undefined, reloads)

  const [shownUrl, setShownUrl] = useState<string | null>(null)
  if (shownUrl !== url) {
    setShownUrl(url)
    setCurrent(url)
    setMode('preview')
    setZoom(1)
    code.clear()
  }
  useEffect(() => recordPreviewUrl(url), [url])

  const frame = useRef<HTMLIFrameElement>(null)
  const download = async () => {
    const id = toast.loading(t('artifact.download'))
    try {
      if (!doc || doc.filename === '') throw new Error('no file name')
      const { path } = await exportDocument(doc.filename, doc.root)
      const api = getDesktopAPI()
      if (api && typeof api.revealInFinder === 'function') void api.revealInFinder(path)
      toast.success(path, { id })
    } catch {
      toast.error(t('artifact.downloadFailed'), { id })
    }
  }

  return (
    <aside className="panel-enter relative flex h-full shrink-0 flex-col border-l bg-card" style={{ width }} data-slot="preview-panel">
      <div className="absolute top-0 bottom-0 left-0 z-10 w-1.5 cursor-col-resize hover:bg-primary/30" onPointerDown={drag.start} />
      <PreviewToolbar
        current={current}
        mode={mode}
        setMode={setMode}
        zoom={zoom}
        setZoom={setZoom}
        isDoc={isDoc}
        web={web}
        onReload={() => {
          if (frame.current && loaded) frame.current.src = loaded
          code.clear()
          setReloads((n) => n + 1)
        }}
        onDownload={() => void download()}
        onClose={onClose}
      />
      <PreviewBody web={web} doc={isDoc} mode={mode} loaded={loaded} zoom={zoom} resizing={drag.resizing} frameRef={frame} source={code.source} failed={code.failed} refused={refused} />
      <PreviewVersions
        history={history}
        current={current}
        onPick={(u) => {
          setCurrent(u)
          code.clear()
        }}
      />
    </aside>
  )
}
