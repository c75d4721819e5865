// The notes pages load lazily from the route table; the records are open to the other areas.
export { noteKeys, notesApi, type Note, type NoteFolder } from './api'
export { useNote, useNoteFolders, useNotesList, useUpdateNote } from './hooks'
