// Folder cards of the notes page: Unfiled, one per folder (rename, delete), and the new-folder card.
import { DotsThree, Folder, FolderPlus, Tray } from '@phosphor-icons/react'
import { useState, type KeyboardEvent } from 'react'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

/** A text field that commits on Enter or when left, and gives up on Escape. */
export function InlineNameField({
  initial,
  placeholder,
  onCommit,
  onCancel,
  className,
}: {
  initial: string
  placeholder?: string
  onCommit: (name: string) => void
  onCancel: () => void
  className?: string
}) {
  const [text, setText] = useState(initial)
  const [done, setDone] = useState(false)
  const finish = (commit: boolean) => {
    if (done) return
    setDone(true)
    if (commit) onCommit(text.trim())
    else onCancel()
  }
  return (
    <input
      autoFocus
      value={text}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation()
        if (e.key === 'Enter') finish(true)
        else if (e.key === 'Escape') finish(false)
      }}
      onBlur={() => finish(true)}
      className={cn('w-full rounded-md border bg-background px-2 py-1 text-sm outline-none focus:ring-2 focus:ring-ring/50', className)}
    />
  )
}

export interface FolderCardProps {
  dropId: string
  name: string
  count: number
  unfiled?: boolean
  highlighted: boolean
  onOpen: () => void
  onRename?: (name: string) => void
  onDelete?: () => void
}

export function FolderCard({ dropId, name, count, unfiled, highlighted, onOpen, onRename, onDelete }: FolderCardProps) {
  const { t } = useI18n()
  const [editing, setEditing] = useState(false)
  const open = () => {
    if (!editing) onOpen()
  }
  const onKey = (e: KeyboardEvent) => {
    if (editing) return
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault()
      onOpen()
    }
  }
  return (
    <div
      role="button"
      tabIndex={0}
      data-drop-id={dropId}
      data-testid="folder-card"
      data-highlighted={highlighted || undefined}
      onClick={open}
      onKeyDown={onKey}
      className={cn(
        'group relative flex h-24 cursor-pointer flex-col justify-between rounded-xl border bg-card p-3 text-left transition-colors hover:bg-muted/50',
        highlighted && 'border-primary bg-primary/10 ring-2 ring-primary/40',
      )}
    >
      <div className="flex items-center justify-between">
        {unfiled ? <Tray className="size-5 text-muted-foreground" /> : <Folder className="size-5 text-muted-foreground" weight="duotone" />}
        {onRename && onDelete && (
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button
                variant="ghost"
                size="icon-xs"
                aria-label={t('notes.folderActions')}
                title={t('notes.folderActions')}
                onClick={(e) => e.stopPropagation()}
                className="opacity-60 group-hover:opacity-100"
              >
                <DotsThree weight="bold" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" onClick={(e) => e.stopPropagation()} onCloseAutoFocus={(e) => e.preventDefault()}>
              <DropdownMenuItem onSelect={() => setEditing(true)}>{t('notes.rename')}</DropdownMenuItem>
              <DropdownMenuItem variant="destructive" onSelect={onDelete}>
                {t('notes.delete')}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        )}
      </div>
      <div className="min-w-0">
        {editing && onRename ? (
          <InlineNameField
            initial={name}
            onCommit={(next) => {
              setEditing(false)
              if (next && next !== name) onRename(next)
            }}
            onCancel={() => setEditing(false)}
          />
        ) : (
          <div className="truncate text-sm font-medium">{name}</div>
        )}
        <div className="text-xs text-muted-foreground" data-testid="folder-count">
          {t('notes.items', { count })}
        </div>
      </div>
    </div>
  )
}

export function NewFolderCard({ onCreate }: { onCreate: (name: string) => void }) {
  const { t } = useI18n()
  const [editing, setEditing] = useState(false)
  if (editing)
    return (
      <div className="flex h-24 flex-col justify-center rounded-xl border border-dashed p-3">
        <InlineNameField
          initial=""
          placeholder={t('notes.folderName')}
          onCommit={(name) => {
            setEditing(false)
            if (name) onCreate(name)
          }}
          onCancel={() => setEditing(false)}
        />
      </div>
    )
  return (
    <button
      type="button"
      onClick={() => setEditing(true)}
      className="flex h-24 flex-col items-center justify-center gap-1 rounded-xl border border-dashed text-sm text-muted-foreground transition-colors hover:bg-muted/50 hover:text-foreground"
    >
      <FolderPlus className="size-5" />
      {t('notes.newFolder')}
    </button>
  )
}

export function FolderCardPlaceholder() {
  return <div className="h-24 animate-pulse rounded-xl border bg-muted/40" />
}
