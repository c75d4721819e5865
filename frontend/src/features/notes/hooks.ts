// Query and mutation hooks of notes and folders, and the live channels that mark them stale.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect } from 'react'
import { useCloudClient, useCloudRowRefresh } from '@/features/auth'
import { recapApi, recapKeys, type Recap } from '@/features/recap'
import { useWorkspaceId } from '@/lib/workspace'
import { noteFoldersOptions, noteKeys, noteOptions, notesApi, notesListOptions, type Note, type NoteFields, type NotesFilter } from './api'

function useScope() {
  const ws = useWorkspaceId()
  return { ws: ws ?? '', known: ws !== undefined }
}

export function useNotesList(filter: NotesFilter) {
  const { ws, known } = useScope()
  return useQuery({ ...notesListOptions(ws, filter), enabled: known })
}

export function useNote(id: string | undefined) {
  const { ws, known } = useScope()
  const options = noteOptions(ws, id)
  return useQuery({ ...options, enabled: known && !!id })
}

export function useNoteFolders() {
  const { ws, known } = useScope()
  return useQuery({ ...noteFoldersOptions(ws), enabled: known })
}

/** Saves fields of one note: shown at once, the old value put back when the save fails. */
export function useUpdateNote(id: string | undefined) {
  const client = useQueryClient()
  const { ws } = useScope()
  const key = noteKeys.detail(ws, id)
  return useMutation({
    mutationFn: (fields: NoteFields) => (id ? notesApi.updateNote(id, fields) : Promise.reject(new Error('Missing note id'))),
    onMutate: async (fields) => {
      await client.cancelQueries({ queryKey: key })
      const previous = client.getQueryData<Note>(key)
      if (previous) client.setQueryData<Note>(key, { ...previous, ...fields })
      return { previous }
    },
    onError: (_err, _fields, context) => {
      if (context?.previous) client.setQueryData(key, context.previous)
    },
    onSettled: () => {
      void client.invalidateQueries({ queryKey: key })
      void client.invalidateQueries({ queryKey: noteKeys.lists(ws) })
    },
  })
}

export function useCreateFolder() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: (name: string) => notesApi.createFolder(name),
    onSuccess: () => client.invalidateQueries({ queryKey: noteKeys.folders(ws) }),
  })
}

export function useRenameFolder() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: ({ id, name }: { id: string; name: string }) => notesApi.updateFolder(id, name),
    onSuccess: () => client.invalidateQueries({ queryKey: noteKeys.folders(ws) }),
  })
}

/** Deletes a folder; its notes and recaps move to Unfiled. */
export function useDeleteFolder() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: (id: string) => notesApi.deleteFolder(id),
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: noteKeys.folders(ws) }),
        client.invalidateQueries({ queryKey: noteKeys.lists(ws) }),
        client.invalidateQueries({ queryKey: recapKeys.list(ws) }),
      ]),
  })
}

export interface MoveRequest {
  kind: 'recap'
  id: string
  folderId: string | null
}

/** Files a recap into a folder (null: Unfiled), shown at once; a failure shows the old folder after the refresh. */
export function useMoveToFolder() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: ({ id, folderId }: MoveRequest) => recapApi.updateRecap(id, { folder_id: folderId }),
    onMutate: async ({ id, folderId }) => {
      await client.cancelQueries({ queryKey: recapKeys.list(ws) })
      client.setQueryData<Recap[]>(recapKeys.list(ws), (list) =>
        list?.map((r) => (r.id === id ? { ...r, folder_id: folderId } : r)),
      )
      client.setQueryData<Recap>(recapKeys.detail(ws, id), (r) => (r ? { ...r, folder_id: folderId } : r))
    },
    onSettled: (_data, _err, { id }) =>
      Promise.all([
        client.invalidateQueries({ queryKey: noteKeys.lists(ws) }),
        client.invalidateQueries({ queryKey: recapKeys.list(ws) }),
        client.invalidateQueries({ queryKey: recapKeys.detail(ws, id) }),
      ]),
  })
}

/** Row changes of one note in the cloud refresh it and the lists; nothing without a cloud client. */
export function useNoteRealtime(id: string | undefined) {
  const { ws } = useScope()
  useCloudRowRefresh('app_note', id, [noteKeys.detail(ws, id), noteKeys.lists(ws)])
}

/** Row changes of any note or folder in the cloud refresh the lists and the folders. */
export function useNotesListRealtime() {
  const cloud = useCloudClient()
  const client = useQueryClient()
  const { ws } = useScope()
  useEffect(() => {
    if (!cloud) return
    const channel = cloud
      .channel('app_note:list')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'app_note' }, () => {
        void client.invalidateQueries({ queryKey: noteKeys.lists(ws) })
      })
      .on('postgres_changes', { event: '*', schema: 'public', table: 'app_folder' }, () => {
        void client.invalidateQueries({ queryKey: noteKeys.folders(ws) })
      })
      .subscribe()
    return () => {
      void cloud.removeChannel(channel)
    }
  }, [cloud, client, ws])
}
