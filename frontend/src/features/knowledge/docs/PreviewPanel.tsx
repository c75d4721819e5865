// The side panel that previews the selected file: text inline, documents, pictures, video and sound from
// the backend's preview address, with show-in-folder, download and upload.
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
import { useLinkAddress } from './links'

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
  const ext = extensionOfPath(path)
  const kind = previewKind(ext)
  const encoded = encodeURIComponent(path)
  const previewAddress = useLinkAddress(kind === 'text' ? null : `/api/documents/preview/${encoded}?root=workspace`)
  const downloadAddress = useLinkAddress(`/api/documents/download/${encoded}?root=workspace`)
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
          <a href={downloadAddress} download={name} title={t('docs.download')} aria-label={t('docs.download')}>
            <DownloadSimple />
          </a>
        </Button>
        {cloudConnected && <UploadToCloudButton filePath={path} />}
        <Button variant="ghost" size="icon-sm" aria-label="Close" onClick={onClose}>
          <X />
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {kind === 'document' && previewAddress && (
          <iframe src={previewAddress} title={t('docs.documentPreview')} sandbox="" className="h-full w-full bg-white" />
        )}
        {kind === 'image' && previewAddress && (
          <img src={previewAddress} alt={name} draggable={false} className="mx-auto h-full object-contain" />
        )}
        {kind === 'video' && previewAddress && <video src={previewAddress} controls className="h-full w-full bg-black" />}
        {kind === 'audio' && previewAddress && (
          <div className="flex flex-col items-center gap-4 p-8">
            <FileIcon extension={ext} size={48} />
            <audio src={previewAddress} controls />
          </div>
        )}
        {kind === 'text' &&
          (preview.isLoading ? (
            <CenteredSpinner />
          ) : preview.data ? (
            <div className="flex h-full flex-col">
              <pre className="flex-1 p-3 font-mono text-xs whitespace-pre-wrap" data-slot="text-preview">
                {preview.data.content}
              </pre>
              <div className="border-t p-2 text-xs text-muted-foreground">
                {formatBytes(preview.data.size)} · {preview.data.mime_type}
              </div>
            </div>
          ) : preview.isError ? (
            <p className="p-4 text-sm text-destructive">{preview.error.message}</p>
          ) : null)}
      </div>
    </div>
  )
}
