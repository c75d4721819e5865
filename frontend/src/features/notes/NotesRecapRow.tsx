// One recap row of the filing view: icon, time, title, duration, status and its folder menu.
import { Check, DotsThree, FileText, UploadSimple, VideoCamera } from '@phosphor-icons/react'
import type { PointerEvent as ReactPointerEvent } from 'react'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { recapStatusTone, recapStepLabel, type Recap } from '@/features/recap'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { NoteFolder } from './api'
import { formatDurationBetween, formatTimeOfDay, synthesisPreview } from './rows'

export function RecapIcon({ type, className }: { type?: string; className?: string }) {
  if (type === 'fileUpload' || type === 'file-upload') return <UploadSimple className={className} />
  if (type === 'teams' || type === 'google' || type === 'zoom') return <VideoCamera className={className} />
  return <FileText className={className} />
}

function MoveToFolderMenu({ recap, folders, onMove }: { recap: Recap; folders: NoteFolder[]; onMove: (target: string | null) => void }) {
  const { t } = useI18n()
  const current = recap.folder_id ?? null
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t('notes.moreActions')}
          title={t('notes.moreActions')}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => e.stopPropagation()}
        >
          <DotsThree weight="bold" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="max-h-64 overflow-y-auto" onClick={(e) => e.stopPropagation()}>
        <DropdownMenuLabel>{t('notes.moveRecapTo')}</DropdownMenuLabel>
        <DropdownMenuItem disabled={current === null} onSelect={() => onMove(null)}>
          {current === null ? <Check /> : <span className="size-4" />}
          {t('notes.unfiled')}
        </DropdownMenuItem>
        {folders.length > 0 && <DropdownMenuSeparator />}
        {folders.map((f) => (
          <DropdownMenuItem key={f.id} disabled={current === f.id} onSelect={() => onMove(f.id)}>
            {current === f.id ? <Check /> : <span className="size-4" />}
            {f.name}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
}

function RecapStatusBadge({ recap, recording }: { recap: Recap; recording: boolean }) {
  const { t } = useI18n()
  if (recording)
    return (
      <Badge variant="secondary" data-testid="recap-status">
        <span className="size-1.5 animate-pulse rounded-full bg-red-500" />
        {t('notes.recording')}
      </Badge>
    )
  const tone = recapStatusTone(recap.status)
  if (tone === 'error')
    return (
      <Badge variant="destructive" data-testid="recap-status">
        {recapStepLabel(recap.status, t)}
      </Badge>
    )
  if (tone !== 'active') return null
  const progress = recap.status?.progress
  return (
    <Badge variant="secondary" data-testid="recap-status">
      <span className="size-1.5 animate-pulse rounded-full bg-primary" />
      {recapStepLabel(recap.status, t)}
      {typeof progress === 'number' && progress > 0 && progress < 100 && ` ${Math.round(progress)}%`}
    </Badge>
  )
}

export function NotesRecapRow({
  recap,
  folders,
  dimmed,
  recording,
  onOpen,
  onPress,
  onMove,
}: {
  recap: Recap
  folders: NoteFolder[]
  dimmed: boolean
  /** The live capture records this recap. */
  recording: boolean
  onOpen: () => void
  onPress: (e: ReactPointerEvent) => void
  onMove: (target: string | null) => void
}) {
  const { t } = useI18n()
  const duration = formatDurationBetween(recap.start, recap.end)
  const preview = synthesisPreview(recap.synthesis)
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="recap-row"
      onPointerDown={onPress}
      onClick={onOpen}
      onDoubleClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen()
      }}
      className={cn(
        'group flex cursor-pointer touch-none select-none items-start gap-3 rounded-lg px-3 py-2.5 transition-colors hover:bg-muted/60',
        dimmed && 'opacity-40',
      )}
    >
      <RecapIcon type={recap.type} className="mt-0.5 size-5 shrink-0 text-muted-foreground" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 text-sm">
          <span className="shrink-0 tabular-nums text-muted-foreground">{formatTimeOfDay(recap.start || recap.created_at)}</span>
          <span className="truncate font-medium">{recap.title?.trim() || t('notes.untitledMeeting')}</span>
          {duration && <span className="shrink-0 text-xs text-muted-foreground">{duration}</span>}
          {!!recap.participants_number && recap.participants_number > 0 && (
            <span className="shrink-0 text-xs text-muted-foreground">· {recap.participants_number}</span>
          )}
          <RecapStatusBadge recap={recap} recording={recording} />
        </div>
        {preview && <p className="mt-0.5 line-clamp-2 text-xs text-muted-foreground">{preview}</p>}
      </div>
      <MoveToFolderMenu recap={recap} folders={folders} onMove={onMove} />
    </div>
  )
}
