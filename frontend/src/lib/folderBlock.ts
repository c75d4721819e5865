// The folders attached to a message travel at the end of its text, as one "[Folder: ...]" block holding a
// path a line. Kept apart from the message view so that the chat's titles can read it without loading that.

const FOLDER_SUFFIX = /\n{0,2}\[Folder:\s*([^\]]*)\]\s*$/

/** The text with the block of `folders` after it (the block alone for a blank text; the text alone without folders). */
export function withFolderBlock(text: string, folders: readonly string[]): string {
  if (folders.length === 0) return text
  const block = `[Folder: ${folders.join('\n')}]`
  return text.trim() ? `${text}\n\n${block}` : block
}

/** What the user wrote, and the folders of the block at the text's end (none without one). */
export function splitFolderSuffix(text: string): { cleanText: string; folderPaths: string[] } {
  const m = FOLDER_SUFFIX.exec(text)
  if (!m) return { cleanText: text, folderPaths: [] }
  return {
    cleanText: text.slice(0, m.index).trim(),
    folderPaths: m[1]
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean),
  }
}
