// The filing view's header: the page title, or a folder's name with its rename field and actions.
import { ArrowLeft, CaretDown, Plus } from '@phosphor-icons/react'
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useI18n } from '@/i18n/i18n'
import type { NoteFolder } from './api'
import { InlineNameField } from './FolderCards'
import type { FolderFilter } from './rows'

export function NotesPageHeader({
  filter,
  folders,
  onBack,
  onNewRecap,
  onRename,
  onDelete,
}: {
  filter: FolderFilter
  folders: NoteFolder[] | undefined
  onBack: () => void
  onNewRecap: () => void
  onRename: (folder: NoteFolder, name: string) => void
  onDelete: (folder: NoteFolder) => void
}) {
  const { t } = useI18n()
  const [editing, setEditing] = useState(false)
  const newRecap = (
    <Button onClick={onNewRecap}>
      <Plus />
      {t('notes.newRecap')}
    </Button>
  )
  if (filter === 'all')
    return (
      <div className="mb-6 flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">{t('notes.recap')}</h1>
          <p className="mt-1 text-sm text-muted-foreground">{t('notes.description')}</p>
        </div>
        {newRecap}
      </div>
    )
  const folder = folders?.find((f) => f.id === filter)
  const title = filter === 'unfiled' ? t('notes.unfiled') : (folder?.name ?? t('notes.folder'))
  return (
    <div className="mb-6">
      <Button variant="ghost" size="sm" onClick={onBack} className="-ml-2 mb-2">
        <ArrowLeft />
        {t('notes.back')}
      </Button>
      <div className="flex items-center justify-between gap-4">
        <div className="flex min-w-0 items-center gap-1">
          {folder && editing ? (
            <InlineNameField
              initial={folder.name}
              className="text-2xl font-semibold"
              onCommit={(name) => {
                setEditing(false)
                if (name && name !== folder.name) onRename(folder, name)
              }}
              onCancel={() => setEditing(false)}
            />
          ) : folder ? (
            <button type="button" title={t('notes.renameFolder')} onClick={() => setEditing(true)} className="truncate text-left">
              <h1 className="truncate text-2xl font-semibold">{title}</h1>
            </button>
          ) : (
            <h1 className="truncate text-2xl font-semibold">{title}</h1>
          )}
          {folder && !editing && (
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost" size="icon-sm" aria-label={t('notes.folderActions')} title={t('notes.folderActions')}>
                  <CaretDown />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="start" onCloseAutoFocus={(e) => e.preventDefault()}>
                <DropdownMenuItem onSelect={() => setEditing(true)}>{t('notes.rename')}</DropdownMenuItem>
                <DropdownMenuItem variant="destructive" onSelect={() => onDelete(folder)}>
                  {t('notes.delete')}
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          )}
        </div>
        {newRecap}
      </div>
    </div>
  )
}
