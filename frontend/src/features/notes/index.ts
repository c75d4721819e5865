// The notes pages load lazily from the route table; the editor and the records are open to the other areas.
export { EDITOR_CLASS as NOTE_TEXT_CLASS, NoteEditor, type NoteEditorProps } from './NoteEditor'
export { noteExtensions } from './markdown'
export { noteKeys, notesApi, type Note, type NoteFolder } from './api'
export { useNote, useNoteFolders, useNotesList, useUpdateNote } from './hooks'
