// What a conversation is about (code, documents or chat) from the tools it used, and the folder a code
// conversation works in. Only finished, approved tool calls count.
import { isToolPart, splitFolderSuffix, stripToolPrefix, toolPartInfo, type ChatMessage } from '@/features/messages'

export type ChatType = 'code' | 'docs' | 'general'

const CODE_TOOLS = new Set(['edit_file', 'multi_edit_file', 'grep', 'glob_files', 'git_status', 'scaffold_website', 'open_website', 'search_files', 'write_file'])
const HEAVY_CODE = new Set(['edit_file', 'multi_edit_file', 'scaffold_website', 'git_status'])
const DOC_TOOLS = new Set([
  'create_document', 'edit_document', 'convert_document', 'merge_documents', 'document_info', 'read_docx_structure', 'list_documents',
  'extract_pdf_tables', 'ocr_pdf', 'fill_pdf_form', 'read_doc', 'download_doc',
])
const DOC_PREFIXES = ['orvik_docs_', 'pdf_', 'office_', 'word_', 'excel_', 'powerpoint_', 'keynote_', 'numbers_', 'pages_']
const HEAVY_DOCS = new Set(['create_document', 'edit_document', 'convert_document', 'merge_documents', 'create_presentation', 'edit_presentation', 'create_spreadsheet', 'edit_spreadsheet', 'fill_pdf_form'])
const BUILD_COMMAND = /\b(git|pnpm|npm|yarn|bun|cargo|make|pytest|tsc|vite|uv|pip|pip3|docker|go|rustc|eslint|ruff)\b/
const FILE_TOOLS = new Set(['edit_file', 'multi_edit_file', 'read_file', 'write_file', 'list_directory'])

const isCodeTool = (n: string) => CODE_TOOLS.has(n) || n.startsWith('lsp_') || n.startsWith('vercel_') || n.startsWith('neon_')
const isDocTool = (n: string) => DOC_TOOLS.has(n) || DOC_PREFIXES.some((p) => n.startsWith(p)) || n.endsWith('_spreadsheet') || n.endsWith('_presentation')

function* toolCalls(messages: readonly ChatMessage[]) {
  for (const m of messages) for (const part of m.parts) if (isToolPart(part)) yield { ...toolPartInfo(part), name: stripToolPrefix(toolPartInfo(part).toolName) }
}

export function classifyChatType(conversation: { projectId?: string } | undefined, messages: readonly ChatMessage[], contexts = 0): ChatType {
  if (conversation?.projectId) return 'code'
  let code = 0
  let docs = 0
  let attached = 0
  for (const m of messages) attached += m.metadata?.files?.length ?? 0
  for (const call of toolCalls(messages)) {
    const n = call.name
    if (isCodeTool(n)) code += HEAVY_CODE.has(n) ? 2 : 1
    else if (isDocTool(n)) docs += HEAVY_DOCS.has(n) ? 2 : 1
    else if (n === 'execute_terminal') {
      const command = (call.input as { command?: unknown } | null)?.command
      if (typeof command === 'string' && BUILD_COMMAND.test(command)) code += 1
    }
  }
  const docScore = docs + (attached >= 2 ? 2 : 0) + (contexts > 0 ? 2 : 0)
  if (code >= 2 && code >= docScore) return 'code'
  if (docScore >= 2) return 'docs'
  return 'general'
}

const CD = /(?:^|&&|;|\|)\s*cd\s+"?'?(\/[^\s"'&;|]*)/g
const GIT_C = /\bgit\s+-C\s+"?'?(\/[^\s"'&;|]*)/

/** The folder the conversation's last finished, approved file or terminal call worked in. */
export function detectWorkingDirectory(messages: readonly ChatMessage[]): string | null {
  let found: string | null = null
  for (const call of toolCalls(messages)) {
    // pending, rejected and failed calls never move the working folder
    if (call.state !== 'output-available') continue
    const input = call.input
    if (!input || typeof input !== 'object') continue
    if (call.name === 'execute_terminal') {
      const command = (input as { command?: unknown }).command
      if (typeof command !== 'string') continue
      const cds = [...command.matchAll(CD)]
      const hit = cds.length > 0 ? cds[cds.length - 1]![1] : GIT_C.exec(command)?.[1]
      if (hit) found = hit
    } else if (FILE_TOOLS.has(call.name)) {
      const o = input as { path?: unknown; file_path?: unknown; filepath?: unknown }
      const p = o.path ?? o.file_path ?? o.filepath
      if (typeof p !== 'string' || !p.startsWith('/')) continue
      found = p.includes('.') ? p.slice(0, p.lastIndexOf('/')) || '/' : p
    }
  }
  return found
}

/** The folder the user last attached to a message: an attached folder itself, an attached local file's folder. */
export function attachedFolder(messages: readonly ChatMessage[]): string | null {
  let found: string | null = null
  for (const m of messages) {
    if (m.role !== 'user') continue
    for (const part of m.parts)
      if (part.type === 'text') {
        const folders = splitFolderSuffix((part as { text: string }).text).folderPaths.filter((p) => p.startsWith('/'))
        if (folders.length > 0) found = folders[folders.length - 1]!
      }
    for (const f of m.metadata?.files ?? [])
      if (f.path?.startsWith('/')) found = f.path.slice(0, f.path.lastIndexOf('/')) || '/'
  }
  return found
}

/** A docs conversation's sources: attachment names by file id (last name wins), then its contexts. */
export function conversationSources(messages: readonly ChatMessage[], contextNames: readonly string[]): string[] {
  const byId = new Map<string, string>()
  for (const m of messages)
    for (const f of m.metadata?.files ?? []) if (f.file_id) byId.set(f.file_id, f.filename ?? f.file_id)
  return [...byId.values(), ...contextNames]
}

/** Where a code conversation works: its project, else its repository path (stored, else the folder its tools
 * worked in, else the folder the user attached); none for any other type. */
export function codeWorkspace(
  conversation: { projectId?: string; repoPath?: string | null } | undefined,
  effective: ChatType,
  messages: readonly ChatMessage[],
): { project: string } | { repo: string } | null {
  if (effective !== 'code' || !conversation) return null
  if (conversation.projectId) return { project: conversation.projectId }
  const repo = conversation.repoPath || detectWorkingDirectory(messages) || attachedFolder(messages)
  return repo ? { repo } : null
}
