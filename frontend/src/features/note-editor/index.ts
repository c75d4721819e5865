// The markdown editor the notes and recap pages share, and its extensions (a recap's synthesis is drawn
// without the editor from the same ones).
export { EDITOR_CLASS as NOTE_TEXT_CLASS, NoteEditor, type NoteEditorProps } from './NoteEditor'
export { noteExtensions } from './markdown'
