// The preview panel's header (mode, name, zoom, copy, reload, download, open, close) and its row of
// versions.
import { ArrowClockwise, ArrowSquareOut, Check, DownloadSimple, LinkSimple, MagnifyingGlassMinus, MagnifyingGlassPlus, X } from '@phosphor-icons/react'
import { useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { previewDisplayName, zoomIn, zoomOut } from './preview'

export type PreviewMode = 'preview' | 'code'

function IconButton({ label, onClick, children, className }: { label: string; onClick: () => void; children: React.ReactNode; className?: string }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} className={cn('rounded-md p-1.5 text-muted-foreground hover:bg-muted hover:text-foreground', className)}>
      {children}
    </button>
  )
}

export function PreviewToolbar({
  current,
  mode,
  setMode,
  zoom,
  setZoom,
  isDoc,
  web,
  onReload,
  onDownload,
  onClose,
}: {
  current: string
  mode: PreviewMode
  setMode: (m: PreviewMode) => void
  zoom: number
  setZoom: (z: number | ((z: number) => number)) => void
  isDoc: boolean
  web: boolean
  onReload: () => void
  onDownload: () => void
  onClose: () => void
}) {
  const { t } = useI18n()
  const [copied, setCopied] = useState(false)
  return (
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
      <IconButton label={t('common.refresh')} onClick={onReload}>
        <ArrowClockwise size={14} />
      </IconButton>
      {isDoc && (
        <IconButton label={t('artifact.download')} onClick={onDownload}>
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
  )
}

export function PreviewVersions({ history, current, onPick }: { history: readonly string[]; current: string; onPick: (url: string) => void }) {
  const { t } = useI18n()
  if (history.length <= 1) return null
  const position = history.indexOf(current)
  return (
    <div className="flex h-9 shrink-0 items-center gap-2 border-t px-3 text-xs text-muted-foreground" data-slot="versions">
      <span>{t('artifact.versions')}</span>
      {history.map((u, i) => (
        <button
          key={u}
          type="button"
          aria-label={`v${i + 1}`}
          title={previewDisplayName(u)}
          className={cn('size-2 rounded-full', u === current ? 'bg-primary ring-2 ring-primary/30' : 'bg-muted-foreground/30')}
          onClick={() => onPick(u)}
        />
      ))}
      <span className="ml-auto">{`v${position + 1}`}</span>
    </div>
  )
}
