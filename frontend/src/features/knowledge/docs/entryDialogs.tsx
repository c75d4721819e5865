// The dialogs that manage the workspace's entries: delete, rename, move and new folder. Each keeps its
// dialog open on failure and says why.
import { useState } from 'react'
import { toast } from 'sonner'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { useI18n } from '@/i18n/i18n'
import { useCreateFolderInRoot, useDeleteEntry, useMoveEntry, useRenameEntry, type ExploreEntry } from './explore'
import { FolderPicker } from './FolderPicker'

/** The toast of a failed file operation. */
export const fileOpFailed = (err: Error) => {
  toast.error(err.message)
}

export function DeleteEntryDialog({ entry, onClose, onDeleted }: { entry: ExploreEntry | null; onClose: () => void; onDeleted: (path: string) => void }) {
  const { t } = useI18n()
  const deleteEntry = useDeleteEntry()
  return (
    <AlertDialog open={entry !== null} onOpenChange={(o) => !o && onClose()}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{entry?.is_dir ? t('docs.deleteDialog.titleFolder') : t('docs.deleteDialog.titleFile')}</AlertDialogTitle>
          <AlertDialogDescription>
            {t('docs.deleteDialog.confirmPrefix')} <strong>{entry?.name}</strong>
            {t('docs.deleteDialog.confirmSuffix')}
            {entry?.is_dir && t('docs.deleteDialog.folderContents')}
            {t('docs.deleteDialog.irreversible')}
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>{t('docs.deleteDialog.cancel')}</AlertDialogCancel>
          <AlertDialogAction
            className="bg-destructive text-white hover:bg-destructive/90"
            onClick={(e) => {
              e.preventDefault()
              if (entry)
                deleteEntry.mutate(
                  { root: 'workspace', path: entry.path },
                  {
                    onSuccess: () => {
                      onDeleted(entry.path)
                      onClose()
                    },
                    onError: fileOpFailed,
                  },
                )
            }}
          >
            {t('docs.deleteDialog.confirm')}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  )
}

export function RenameEntryDialog({ entry, onClose }: { entry: ExploreEntry | null; onClose: () => void }) {
  const { t } = useI18n()
  const renameEntry = useRenameEntry()
  const [text, setText] = useState('')
  // Each opening starts from the entry's name.
  const [openedFor, setOpenedFor] = useState<ExploreEntry | null>(null)
  if (entry !== openedFor) {
    setOpenedFor(entry)
    if (entry) setText(entry.name)
  }
  const send = () => {
    const name = text.trim()
    if (!entry || !name) return
    renameEntry.mutate({ root: 'workspace', path: entry.path, new_name: name }, { onSuccess: () => onClose(), onError: fileOpFailed })
  }
  return (
    <Dialog open={entry !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('docs.renameDialog.title')}</DialogTitle>
          <DialogDescription>
            {t('docs.renameDialog.descriptionPrefix')} <strong>{entry?.name}</strong>
            {t('docs.renameDialog.descriptionSuffix')}
          </DialogDescription>
        </DialogHeader>
        <Input
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') send()
          }}
        />
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('docs.renameDialog.cancel')}
          </Button>
          <Button disabled={!text.trim() || text === entry?.name} onClick={send}>
            {t('docs.renameDialog.confirm')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

/** The new folder dialog, which creates the folder inside `parentPath`. */
export function NewFolderDialog({ open, parentPath, onClose }: { open: boolean; parentPath: string; onClose: () => void }) {
  const { t } = useI18n()
  const createFolder = useCreateFolderInRoot()
  const [name, setName] = useState('')
  // Each opening starts from an empty name.
  const [wasOpen, setWasOpen] = useState(open)
  if (open !== wasOpen) {
    setWasOpen(open)
    if (open) setName('')
  }
  const send = () => {
    const trimmed = name.trim()
    if (!trimmed) return
    createFolder.mutate(
      { root: 'workspace', parent_path: parentPath, name: trimmed },
      {
        onSuccess: () => {
          onClose()
          setName('')
        },
        onError: fileOpFailed,
      },
    )
  }
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('docs.newFolderDialog.title')}</DialogTitle>
          <DialogDescription>{t('docs.newFolderDialog.description')}</DialogDescription>
        </DialogHeader>
        <Input
          autoFocus
          value={name}
          placeholder={t('docs.newFolderDialog.placeholder')}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') send()
          }}
        />
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('docs.newFolderDialog.cancel')}
          </Button>
          <Button disabled={!name.trim()} onClick={send}>
            {t('docs.newFolderDialog.create')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

export function MoveEntryDialog({ entry, onClose }: { entry: ExploreEntry | null; onClose: () => void }) {
  const { t } = useI18n()
  const moveEntry = useMoveEntry()
  return (
    <Dialog open={entry !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('docs.moveDialog.title')}</DialogTitle>
          <DialogDescription>
            {t('docs.moveDialog.descriptionPrefix')} <strong>{entry?.name}</strong>
            {t('docs.moveDialog.descriptionSuffix')}
          </DialogDescription>
        </DialogHeader>
        {entry && (
          <FolderPicker
            root="workspace"
            excludePath={entry.path}
            onSelect={(dest) => moveEntry.mutate({ root: 'workspace', path: entry.path, dest_dir: dest }, { onSuccess: () => onClose(), onError: fileOpFailed })}
          />
        )}
      </DialogContent>
    </Dialog>
  )
}
