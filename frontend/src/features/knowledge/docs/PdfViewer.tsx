// A PDF drawn in the page with pdf.js (the web view has no PDF viewer of its own). The file is fetched once
// with the backend token header, so no address changes under it and the reader keeps its place; its pages
// are drawn one after another at the width of the panel. Loaded only when a PDF is shown.
import { useEffect, useRef, useState } from 'react'
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url'
import { useI18n } from '@/i18n/i18n'
import { backendBaseUrl, backendReady } from '@/lib/api'
import { CenteredSpinner } from '@/features/knowledge/CenteredSpinner'

const MAX_PAGES = 500

async function fetchPdf(address: string, signal: AbortSignal): Promise<Uint8Array> {
  await backendReady
  const res = await fetch(address.startsWith('/') ? `${backendBaseUrl()}${address}` : address, { signal })
  if (!res.ok) throw new Error(`HTTP ${res.status}`)
  return new Uint8Array(await res.arrayBuffer())
}

/** `address`: a backend path ("/api/documents/preview/…") or a full backend address. */
export default function PdfViewer({ address, title }: { address: string; title?: string }) {
  const { t } = useI18n()
  const pagesRef = useRef<HTMLDivElement>(null)
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading')

  useEffect(() => {
    const host = pagesRef.current
    if (!host) return
    const abort = new AbortController()
    let stop: (() => void) | undefined
    setState('loading')
    void (async () => {
      try {
        const data = await fetchPdf(address, abort.signal)
        const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs')
        pdfjs.GlobalWorkerOptions.workerSrc = workerUrl
        const task = pdfjs.getDocument({ data, isEvalSupported: false })
        stop = () => void task.destroy()
        if (abort.signal.aborted) return stop()
        const doc = await task.promise
        setState('ready')
        const width = host.clientWidth || 460
        const ratio = window.devicePixelRatio || 1
        for (let n = 1; n <= Math.min(doc.numPages, MAX_PAGES) && !abort.signal.aborted; n++) {
          const page = await doc.getPage(n)
          const viewport = page.getViewport({ scale: (width / page.getViewport({ scale: 1 }).width) * ratio })
          const canvas = document.createElement('canvas')
          canvas.width = Math.floor(viewport.width)
          canvas.height = Math.floor(viewport.height)
          canvas.dataset.page = String(n)
          canvas.className = 'mb-2 block w-full bg-white shadow-sm'
          host.appendChild(canvas)
          const context = canvas.getContext('2d')
          if (!context) throw new Error('no canvas')
          await page.render({ canvasContext: context, viewport }).promise
        }
      } catch {
        if (!abort.signal.aborted) setState('failed')
      }
    })()
    return () => {
      abort.abort()
      stop?.()
      host.replaceChildren()
    }
  }, [address])

  return (
    <div className="relative h-full w-full overflow-auto bg-muted/40 p-2" data-slot="pdf-viewer" aria-label={title} role="document">
      {state === 'loading' && <CenteredSpinner />}
      {state === 'failed' && <p className="p-4 text-sm text-destructive">{t('docs.pdfFailed')}</p>}
      <div ref={pagesRef} />
    </div>
  )
}
