// The side panel that previews the selected file: text inline, PDFs drawn in the page, other documents,
// pictures, video and sound from the backend's preview address, with show-in-folder, download and upload.
import { lazy, Suspense, useRef, type SyntheticEvent } from 'react'
import { DownloadSimple, FolderOpen, X } from '@phosphor-icons/react'
import { FileIcon } from '@/components/brand/file-icons'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { CenteredSpinner } from '@/features/knowledge/CenteredSpinner'
import { UploadToCloudButton } from './UploadToCloudButton'
import { absoluteEntryPath } from './entries'
import type { useExplorePreview } from './explore'
import { extensionOfPath, formatBytes, previewKind } from './format'
import { useDownloadLink, useLinkAddress, useRenewableLinkAddress } from './links'
import { pathSegment } from '@/lib/api'

const PdfViewer = lazy(() => import('./PdfViewer'))

/**
 * A player of the preview address. Its address stays put while it plays; when the player fails after its
 * token may have expired (seeking after minutes), it takes a new one and goes back to where it was.
 */
function MediaPreview({ kind, path, ext }: { kind: 'video' | 'audio'; path: string; ext: string }) {
  const [address, renew] = useRenewableLinkAddress(path)
  const resumeAt = useRef<number | null>(null)
  const onError = (e: SyntheticEvent<HTMLMediaElement>) => {
    if (e.currentTarget.currentTime > 0) resumeAt.current = e.currentTarget.currentTime
    renew()
  }
  const onLoadedMetadata = (e: SyntheticEvent<HTMLMediaElement>) => {
    if (resumeAt.current === null) return
    e.currentTarget.currentTime = resumeAt.current
    resumeAt.current = null
  }
  if (!address) return null
  if (kind === 'video') {
    return <video src={address} controls onError={onError} onLoadedMetadata={onLoadedMetadata} className="h-full w-full bg-black" />
  }
  return (
    <div className="flex flex-col items-center gap-4 p-8">
      <FileIcon extension={ext} size={48} />
      <audio src={address} controls onError={onError} onLoadedMetadata={onLoadedMetadata} />
    </div>
  )
}

/** The preview of one file of a root, by its kind; `text` is the root's text preview of the file, asked only for text. */
export function FilePreviewBody({ root, path, name, text }: { root: string; path: string; name: string; text: ReturnType<typeof useExplorePreview> }) {
  const { t, locale } = useI18n()
  const ext = extensionOfPath(path)
  const kind = previewKind(ext)
  const previewPath = `/api/documents/preview/${pathSegment(path)}?root=${encodeURIComponent(root)}`
  const isPdf = ext === '.pdf'
  const framed = kind === 'image' || (kind === 'document' && !isPdf)
  const previewAddress = useLinkAddress(framed ? previewPath : null)
  return (
    <>
      {kind === 'document' && isPdf && (
        <Suspense fallback={<CenteredSpinner />}>
          <PdfViewer address={previewPath} title={t('docs.documentPreview')} />
        </Suspense>
      )}
      {kind === 'document' && !isPdf && previewAddress && (
        <iframe src={previewAddress} title={t('docs.documentPreview')} sandbox="" className="h-full w-full bg-white" />
      )}
      {kind === 'image' && previewAddress && <img src={previewAddress} alt={name} draggable={false} className="mx-auto h-full object-contain" />}
      {(kind === 'video' || kind === 'audio') && <MediaPreview key={previewPath} kind={kind} path={previewPath} ext={ext} />}
      {kind === 'text' &&
        (text.isLoading ? (
          <CenteredSpinner />
        ) : text.data ? (
          <div className="flex h-full flex-col">
            <pre className="flex-1 p-3 font-mono text-xs whitespace-pre-wrap" data-slot="text-preview">
              {text.data.content}
            </pre>
            <div className="border-t p-2 text-xs text-muted-foreground">
              {formatBytes(text.data.size, locale)} · {text.data.mime_type}
            </div>
          </div>
        ) : text.isError ? (
          <p className="p-4 text-sm text-destructive">{text.error.message}</p>
        ) : null)}
    </>
  )
}

export function PreviewPanel({
  path,
  documentsDir,
  cloudConnected,
  preview,
  onClose,
}: {
  path: string
  documentsDir: string
  cloudConnected: boolean
  preview: ReturnType<typeof useExplorePreview>
  onClose: () => void
}) {
  const { t } = useI18n()
  const download = useDownloadLink(`/api/documents/download/${pathSegment(path)}?root=workspace`)
  const name = preview.data?.name || path.slice(path.lastIndexOf('/') + 1)
  const api = getDesktopAPI()
  return (
    <div className="flex h-full w-[480px] flex-col rounded-xl border bg-card" data-slot="preview-panel">
      <div className="flex items-center gap-2 border-b p-2">
        <FileIcon extension={path.includes('.') ? path.slice(path.lastIndexOf('.') + 1) : ''} size={16} />
        <span className="min-w-0 flex-1 truncate text-sm font-medium" title={name}>
          {name}
        </span>
        <Button
          variant="ghost"
          size="icon-sm"
          title={t('docs.showInFolder')}
          aria-label={t('docs.showInFolder')}
          onClick={() => void api?.revealInFinder?.(absoluteEntryPath(documentsDir, path))}
        >
          <FolderOpen />
        </Button>
        <Button variant="ghost" size="icon-sm" asChild>
          <a href={download.href} download={name} onClick={download.onClick} title={t('docs.download')} aria-label={t('docs.download')}>
            <DownloadSimple />
          </a>
        </Button>
        {cloudConnected && <UploadToCloudButton filePath={path} />}
        <Button variant="ghost" size="icon-sm" aria-label={t('common.close')} onClick={onClose}>
          <X />
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        <FilePreviewBody root="workspace" path={path} name={name} text={preview} />
      </div>
    </div>
  )
}
