// Small pieces shared by the documents page, its results and the explorer: thumbnails, highlighted names,
// a one-line empty state and a tab-like button.
import { SmileySad } from '@phosphor-icons/react'
import { useQuery } from '@tanstack/react-query'
import { useMemo, useState, type ReactNode } from 'react'
import { FileIcon } from '@/components/brand/file-icons'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { getDesktopAPI } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { THUMBNAIL_EXTENSIONS } from './format'
import { useLinkAddress } from './links'
import { documentsKeys } from './search'

export interface DocumentThumbnailProps {
  path: string
  extension?: string
  size: number
  className?: string
  frameClassName?: string
}

export function thumbnailPath(path: string, size: number): string {
  return `/api/documents/thumbnail?path=${encodeURIComponent(path)}&size=${size}`
}

export function DocumentThumbnail({ path, extension, size, className, frameClassName }: DocumentThumbnailProps) {
  const generator = useMemo(() => {
    const api = getDesktopAPI()
    return typeof api?.generateThumbnail === 'function' ? api.generateThumbnail.bind(api) : null
  }, [])
  const native = useQuery({
    queryKey: documentsKeys.thumbnail(path, size),
    queryFn: () => generator!(path, size),
    enabled: generator !== null && path !== '',
    staleTime: Infinity,
    gcTime: 300_000,
    retry: false,
  })
  const [backendFailed, setBackendFailed] = useState(false)
  const ext = (extension ?? '').toLowerCase()
  const useBackend = !native.data && THUMBNAIL_EXTENSIONS.has(ext) && path !== '' && !backendFailed
  const backendAddress = useLinkAddress(useBackend ? thumbnailPath(path, size) : null)
  const src = native.data || (useBackend ? backendAddress : undefined)
  if (!src) {
    return (
      <div className={cn('flex h-full w-full items-center justify-center', frameClassName)} data-slot="thumbnail-icon">
        <FileIcon extension={extension ?? ''} size={Math.min(size / 3, 48)} />
      </div>
    )
  }
  return (
    <div className={cn('overflow-hidden rounded-md border', frameClassName)} data-slot="thumbnail">
      <img
        src={src}
        alt=""
        draggable={false}
        className={cn('h-full w-full object-contain', className)}
        onError={() => {
          if (!native.data) setBackendFailed(true)
        }}
      />
    </div>
  )
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

export function HighlightedText({ text, query, className }: { text: string; query: string; className?: string }) {
  const q = query.trim()
  if (q.length < 2) return <>{text}</>
  const parts = text.split(new RegExp(`(${escapeRegExp(q)})`, 'gi'))
  const lq = q.toLowerCase()
  return (
    <>
      {parts.map((part, i) =>
        part.toLowerCase() === lq ? (
          <mark key={i} className={cn('rounded-sm bg-brand/20 text-inherit', className)}>
            {part}
          </mark>
        ) : (
          <span key={i}>{part}</span>
        ),
      )}
    </>
  )
}

export function EmptyHint({ label }: { label: ReactNode }) {
  return <EmptyState icon={<SmileySad weight="duotone" />} title={label} size="sm" />
}

export function TabButton({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <Button
      variant="ghost"
      size="sm"
      onClick={onClick}
      aria-pressed={active}
      className={cn(active ? 'bg-muted text-foreground shadow-sm' : 'text-muted-foreground')}
    >
      {children}
    </Button>
  )
}
