// What the preview panel shows under its header: the framed page, its source text, or why neither.
import { lazy, Suspense, type Ref } from 'react'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { PreviewMode } from './PreviewToolbar'

// The web view has no PDF viewer of its own: PDFs are drawn in the page, with pdf.js loaded on first use.
const PdfViewer = lazy(() => import('@/features/knowledge').then((m) => ({ default: m.PdfViewer })))

const isPdfAddress = (address: string) => {
  try {
    return new URL(address, window.location.href).pathname.toLowerCase().endsWith('.pdf')
  } catch {
    return false
  }
}

export function PreviewBody({
  web,
  doc,
  mode,
  loaded,
  zoom,
  resizing,
  frameRef,
  source,
  failed,
  refused,
}: {
  web: boolean
  /** a backend document: drawn without running its scripts; a page on a local or web address runs, as an app must */
  doc: boolean
  mode: PreviewMode
  /** the address the frame loads (a backend document's with its link token; undefined until that is there) */
  loaded: string | undefined
  zoom: number
  resizing: boolean
  frameRef: Ref<HTMLIFrameElement>
  source: string | null
  failed: boolean
  /** the status with which the backend refused the document, or null */
  refused: number | null
}) {
  const { t } = useI18n()
  return (
    <div className="min-h-0 flex-1 overflow-auto bg-white">
      {!web ? (
        <div className="h-full bg-background p-3 text-xs text-muted-foreground" role="status">
          {t('artifact.notWebAddress')}
        </div>
      ) : loaded === undefined ? (
        <span className="block p-3 text-xs text-muted-foreground">{t('common.loading')}</span>
      ) : mode === 'preview' && refused !== null ? (
        <div className="h-full bg-background p-3 text-xs text-muted-foreground" role="status" data-slot="preview-refused">
          {refused === 413 ? t('artifact.tooLarge') : t('artifact.previewRefused')}
        </div>
      ) : mode === 'preview' && isPdfAddress(loaded) ? (
        <Suspense fallback={<span className="p-3 text-xs text-muted-foreground">{t('common.loading')}</span>}>
          <PdfViewer key={loaded} address={loaded} title={t('artifact.frameTitle')} />
        </Suspense>
      ) : mode === 'preview' ? (
        <iframe
          ref={frameRef}
          key={loaded}
          title={t('artifact.frameTitle')}
          src={loaded}
          sandbox={doc ? '' : 'allow-scripts allow-forms allow-popups'}
          className={cn('origin-top-left border-0 bg-white', resizing && 'pointer-events-none')}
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
  )
}
