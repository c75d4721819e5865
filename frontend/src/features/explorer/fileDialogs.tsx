// The explorer's file dialogs (delete, rename, new folder, move) with their open state and requests.
// Each request's error shows in its dialog, which stays open; opening a dialog clears the last error.
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { FolderPicker, useCreateFolderInRoot, useDeleteEntry, useMoveEntry, useRenameEntry, type ExploreEntry } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import type { RootPath } from './entries'

type Target = { root: string; entry: ExploreEntry } | null

export function useFileDialogs() {
  const [deleteTarget, setDeleteTarget] = useState<Target>(null)
  const [renameTarget, setRenameTarget] = useState<Target>(null)
  const [newName, setNewName] = useState('')
  const [moveTarget, setMoveTarget] = useState<Target>(null)
  const [newFolderOpen, setNewFolderOpen] = useState(false)
  const [newFolderName, setNewFolderName] = useState('')
  const remove = useDeleteEntry()
  const rename = useRenameEntry()
  const move = useMoveEntry()
  const createFolder = useCreateFolderInRoot()

  return {
    askDelete: (root: string, entry: ExploreEntry) => {
      remove.reset()
      setDeleteTarget({ root, entry })
    },
    askRename: (root: string, entry: ExploreEntry) => {
      rename.reset()
      setNewName(entry.name)
      setRenameTarget({ root, entry })
    },
    askMove: (root: string, entry: ExploreEntry) => {
      move.reset()
      setMoveTarget({ root, entry })
    },
    askNewFolder: () => {
      createFolder.reset()
      setNewFolderName('')
      setNewFolderOpen(true)
    },
    deleteDialog: { target: deleteTarget, remove, onClose: () => setDeleteTarget(null) },
    renameDialog: { target: renameTarget, rename, newName, setNewName, onClose: () => setRenameTarget(null) },
    newFolderDialog: { open: newFolderOpen, setOpen: setNewFolderOpen, createFolder, name: newFolderName, setName: setNewFolderName },
    moveDialog: { target: moveTarget, move, onClose: () => setMoveTarget(null) },
  }
}

type Dialogs = ReturnType<typeof useFileDialogs>

/** The four dialogs; a new folder goes into `folder`. */
export function FileDialogs({ dialogs, folder }: { dialogs: Dialogs; folder: RootPath | null }) {
  return (
    <>
      <DeleteDialog {...dialogs.deleteDialog} />
      <RenameDialog {...dialogs.renameDialog} />
      <NewFolderDialog {...dialogs.newFolderDialog} folder={folder} />
      <MoveDialog {...dialogs.moveDialog} />
    </>
  )
}

/** A sentence with the entry's name in bold where the text holds <name>. */
function WithName({ text, name }: { text: string; name: string | undefined }) {
  const [before, after = ''] = text.split('<name>')
  return (
    <>
      {before}
      <strong>{name}</strong>
      {after}
    </>
  )
}

function DeleteDialog({ target, remove, onClose }: Dialogs['deleteDialog']) {
  const { t } = useI18n()
  return (
    <Dialog open={target !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t(target?.entry.is_dir ? 'explorer.files.deleteFolderTitle' : 'explorer.files.deleteFileTitle')}</DialogTitle>
          <DialogDescription>
            <WithName text={t('explorer.files.deleteQuestion')} name={target?.entry.name} />
            {target?.entry.is_dir && ` ${t('explorer.files.deleteFolderContents')}`} {t('explorer.files.cannotUndo')}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button
            variant="destructive"
            disabled={remove.isPending}
            onClick={() => {
              if (!target) return
              remove.mutate({ root: target.root, path: target.entry.path }, { onSuccess: () => onClose() })
            }}
          >
            {t('common.delete')}
          </Button>
        </DialogFooter>
        {remove.isError && <ErrorLine text={remove.error.message} />}
      </DialogContent>
    </Dialog>
  )
}

function RenameDialog({ target, rename, newName, setNewName, onClose }: Dialogs['renameDialog']) {
  const { t } = useI18n()
  const confirm = () => {
    if (!target || newName.trim() === '') return
    rename.mutate({ root: target.root, path: target.entry.path, new_name: newName.trim() }, { onSuccess: () => onClose() })
  }
  return (
    <Dialog open={target !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('explorer.files.renameTitle')}</DialogTitle>
          <DialogDescription>
            <WithName text={t('explorer.files.renameDescription')} name={target?.entry.name} />
          </DialogDescription>
        </DialogHeader>
        <Input
          autoFocus
          aria-label={t('explorer.files.newName')}
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && confirm()}
        />
        {rename.isError && <ErrorLine text={rename.error.message} />}
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button disabled={newName.trim() === '' || newName === target?.entry.name || rename.isPending} onClick={confirm}>
            {t('explorer.files.rename')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

function NewFolderDialog({ open, setOpen, createFolder, name, setName, folder }: Dialogs['newFolderDialog'] & { folder: RootPath | null }) {
  const { t } = useI18n()
  const confirm = () => {
    if (!folder || name.trim() === '') return
    createFolder.mutate(
      { root: folder.root, parent_path: folder.path, name: name.trim() },
      {
        onSuccess: () => {
          setOpen(false)
          setName('')
        },
      },
    )
  }
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('explorer.files.newFolderTitle')}</DialogTitle>
          <DialogDescription>{t('explorer.files.newFolderDescription')}</DialogDescription>
        </DialogHeader>
        <Input autoFocus placeholder={t('explorer.files.folderName')} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && confirm()} />
        {createFolder.isError && <ErrorLine text={createFolder.error.message} />}
        <DialogFooter>
          <Button variant="outline" onClick={() => setOpen(false)}>
            {t('common.cancel')}
          </Button>
          <Button disabled={name.trim() === '' || createFolder.isPending} onClick={confirm}>
            {t('explorer.files.create')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

function MoveDialog({ target, move, onClose }: Dialogs['moveDialog']) {
  const { t } = useI18n()
  return (
    <Dialog open={target !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('explorer.files.moveTitle')}</DialogTitle>
          <DialogDescription>
            <WithName text={t('explorer.files.moveDescription')} name={target?.entry.name} />
          </DialogDescription>
        </DialogHeader>
        {target && (
          <FolderPicker
            root={target.root}
            excludePath={target.entry.path}
            onSelect={(dest) => move.mutate({ root: target.root, path: target.entry.path, dest_dir: dest }, { onSuccess: () => onClose() })}
          />
        )}
        {move.isError && <ErrorLine text={move.error.message} />}
      </DialogContent>
    </Dialog>
  )
}

function ErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="text-sm text-destructive">
      {text}
    </p>
  )
}
