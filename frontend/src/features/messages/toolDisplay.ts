// The tool display table (icon and label per tool), the one-line argument summary and durations.
import { stripToolPrefix } from './textMarkers'

export type ToolIconName =
  | 'Terminal'
  | 'File'
  | 'Image'
  | 'PencilSimple'
  | 'Folder'
  | 'MagnifyingGlass'
  | 'Lightning'
  | 'Globe'
  | 'Compass'
  | 'Camera'
  | 'SpeakerHigh'
  | 'Eye'
  | 'Bell'
  | 'PaintBrush'
  | 'MusicNote'
  | 'Brain'
  | 'Clock'
  | 'ListBullets'
  | 'Trash'
  | 'User'
  | 'ArrowsClockwise'
  | 'ChatCircle'
  | 'Database'
  | 'Gear'
  | 'Rocket'
  | 'Link'
  | 'Table'
  | 'Question'
  | 'BookOpen'
  | 'Upload'
  | 'Download'
  | 'FilePdf'
  | 'PresentationChart'
  | 'Wrench'

export interface ToolDisplay {
  icon: ToolIconName
  label: string
}

// Grouped by icon: [tool name, label] pairs.
const BY_ICON: [ToolIconName, [string, string][]][] = [
  ['Terminal', [['execute_terminal', 'Terminal'], ['list_terminals', 'List Terminals'], ['read_terminal', 'Read Terminal'], ['terminal_send', 'Send to Terminal'], ['stop_terminal', 'Stop Terminal'], ['restart_terminal', 'Restart Terminal']]],
  ['File', [['read_file', 'Read File'], ['read_doc', 'Read Doc'], ['read_document', 'Read Document'], ['summarize_conversation', 'Summarize'], ['save_sequence_summary', 'Save Summary'], ['create_document', 'Create Document'], ['merge_documents', 'Merge Documents'], ['document_info', 'Document Info'], ['word_navigate', 'Word Navigate'], ['pages_control', 'Pages']]],
  ['Image', [['read_image', 'Read Image'], ['generate_picture', 'Generate Image'], ['set_favicon_to_skill', 'Set Favicon']]],
  ['PencilSimple', [['write_file', 'Write File'], ['multi_edit_file', 'Multi Edit'], ['edit_file', 'Edit File'], ['edit_document', 'Edit Document']]],
  ['Folder', [['list_directory', 'List Dir'], ['glob_files', 'Find Files'], ['list_documents', 'List Documents'], ['orvik_docs_create_collection', 'Create Collection'], ['orvik_docs_list_collections', 'List Collections'], ['orvik_docs_get_collection', 'Get Collection'], ['orvik_docs_add_to_collection', 'Add to Collection'], ['orvik_docs_remove_from_collection', 'Remove from Collection'], ['office_open_file', 'Open in App']]],
  ['MagnifyingGlass', [['grep', 'Grep'], ['web_search', 'Web Search'], ['search_in_chats', 'Search Chats'], ['search_files', 'Search Files'], ['contacts_search', 'Search Contacts'], ['search_skills', 'Search Skills']]],
  ['Lightning', [['batch', 'Batch'], ['save_skill', 'Save Skill']]],
  ['Globe', [['web_fetch', 'Web Fetch'], ['chrome_open_url', 'Open URL'], ['chrome_get_page_content', 'Page Content'], ['chrome_execute_javascript', 'Run Script'], ['chrome_click_element', 'Click Element'], ['chrome_fill_input', 'Fill Input'], ['chrome_get_tabs', 'Get Tabs'], ['chrome_switch_tab', 'Switch Tab'], ['chrome_close_tab', 'Close Tab'], ['scaffold_website', 'Scaffold Site'], ['open_website', 'Open Website']]],
  ['Compass', [['safari_open_url', 'Open URL'], ['safari_get_page_content', 'Page Content'], ['safari_execute_javascript', 'Run Script'], ['safari_fill_input', 'Fill Input'], ['safari_get_tabs', 'Get Tabs'], ['safari_switch_tab', 'Switch Tab'], ['safari_close_tab', 'Close Tab']]],
  ['Camera', [['safari_screenshot', 'Screenshot'], ['chrome_screenshot', 'Screenshot'], ['take_screenshot', 'Screenshot']]],
  ['SpeakerHigh', [['loud_speaking', 'Speaking'], ['generate_speech', 'Speech'], ['send_voice_note', 'Voice Note']]],
  ['Eye', [['control_sense', 'Senses'], ['get_sensory_status', 'Sensory Status'], ['check_vitals', 'Check Vitals']]],
  ['Bell', [['create_notification', 'Notification']]],
  ['PaintBrush', [['canvas_open', 'Canvas'], ['canvas_update', 'Canvas Update'], ['canvas_add_slide', 'Add Slide'], ['canvas_navigate', 'Canvas Navigate'], ['canvas_close', 'Canvas Close'], ['canvas_preview_document', 'Canvas Preview']]],
  ['MusicNote', [['local_music_detect', 'Detect Music'], ['local_music_playback', 'Playback'], ['local_music_now_playing', 'Now Playing'], ['local_music_volume', 'Volume'], ['local_music_play_search', 'Play Music']]],
  ['Brain', [['remember_human', 'Remember'], ['update_memory', 'Memory'], ['activate_learning_mode', 'Learning Mode'], ['update_soul', 'Update Soul'], ['delegate_task', 'Sub-agent']]],
  ['Clock', [['create_task', 'Create Task'], ['pick_task', 'Pick Task'], ['complete_task', 'Complete Task'], ['pause_agent', 'Pause'], ['get_current_time', 'Current Time']]],
  ['ListBullets', [['list_tasks', 'List Tasks'], ['list_skills', 'List Skills'], ['plan', 'Plan']]],
  ['Trash', [['cancel_task', 'Cancel Task'], ['clear_sequence_summary', 'Clear Summary'], ['delete_recurring_task', 'Delete Recurring'], ['contacts_delete', 'Delete Contact'], ['orvik_docs_delete', 'Delete Doc'], ['orvik_docs_delete_collection', 'Delete Collection'], ['delete_skill', 'Delete Skill']]],
  ['User', [['update_profile', 'Update Profile'], ['orvik_account_info', 'Account Info'], ['contacts_list', 'List Contacts'], ['contacts_get', 'Get Contact'], ['contacts_create', 'Create Contact'], ['contacts_update', 'Update Contact']]],
  ['ArrowsClockwise', [['list_recurring_tasks', 'Recurring Tasks'], ['convert_document', 'Convert Document']]],
  ['ChatCircle', [['send_message', 'Send Message'], ['list_channels', 'List Channels'], ['whatsapp_history', 'WhatsApp History'], ['orvik_ping_list_channels', 'Ping Channels'], ['orvik_ping_get_messages', 'Ping Messages'], ['orvik_ping_send_message', 'Send Ping'], ['orvik_ping_get_thread', 'Ping Thread']]],
  ['Database', [['manage_project_data', 'Project Data'], ['neon_list_projects', 'Neon Projects'], ['neon_create_project', 'Create Project'], ['neon_delete_project', 'Delete Project'], ['neon_run_sql', 'Run SQL']]],
  ['Gear', [['git_status', 'Git Status'], ['run_smart_script', 'Smart Script'], ['discover_tools', 'Loading Tools']]],
  ['Rocket', [['vercel_deploy', 'Deploy'], ['vercel_list_deployments', 'Deployments'], ['vercel_deployment_status', 'Deploy Status']]],
  ['Link', [['neon_get_connection_uri', 'Connection URI']]],
  ['Table', [['create_spreadsheet', 'Spreadsheet'], ['edit_spreadsheet', 'Edit Spreadsheet'], ['spreadsheet_operations', 'Spreadsheet Ops'], ['excel_navigate', 'Excel Navigate'], ['numbers_control', 'Numbers']]],
  ['Question', [['ask_user_input', 'Ask User']]],
  ['BookOpen', [['orvik_docs_list', 'List Docs'], ['orvik_docs_read', 'Read Doc'], ['orvik_docs_get', 'Doc Info']]],
  ['Upload', [['orvik_docs_upload', 'Upload Doc']]],
  ['Download', [['download_doc', 'Download Doc']]],
  ['FilePdf', [['extract_pdf_tables', 'Extract Tables'], ['ocr_pdf', 'OCR PDF'], ['fill_pdf_form', 'Fill PDF Form'], ['pdf_operations', 'PDF Operations']]],
  ['PresentationChart', [['create_presentation', 'Create Presentation'], ['edit_presentation', 'Edit Presentation'], ['read_presentation', 'Read Presentation'], ['presentation_info', 'Presentation Info'], ['read_presentation_style', 'Presentation Style'], ['presentation_operations', 'Presentation Ops'], ['powerpoint_navigate', 'PowerPoint Navigate'], ['powerpoint_get_info', 'PowerPoint Info'], ['keynote_control', 'Keynote']]],
]

export const toolDisplayTable: ReadonlyMap<string, ToolDisplay> = new Map(
  BY_ICON.flatMap(([icon, tools]) => tools.map(([name, label]) => [name, { icon, label }] as const)),
)

/** "my_tool" → "My Tool". */
export function labelFromName(name: string): string {
  return name.replace(/_/g, ' ').replace(/(^|\s)(\S)/g, (_, space: string, c: string) => space + c.toUpperCase())
}

/** The table entry of a (stripped) tool name, or the wrench with a label made from the name. */
export function toolDisplay(strippedName: string): ToolDisplay {
  return toolDisplayTable.get(strippedName) ?? { icon: 'Wrench', label: labelFromName(strippedName) }
}

const str = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined)
const cut = (s: string, n: number) => (s.length > n ? `${s.slice(0, n)}...` : s)

/** The one-line summary of a call's arguments, or undefined for none. */
export function toolSummary(name: string, args: Record<string, unknown>): string | undefined {
  const tool = stripToolPrefix(name)
  switch (tool) {
    case 'execute_terminal':
      if (str(args.command)) return str(args.command)
      break
    case 'create_task':
      if (str(args.description)) {
        const title = str(args.title)
        const wake = str(args.wake_time)
        return `${title ? `${title}: ` : ''}${args.description as string}${wake ? ` @ ${wake}` : ''}`
      }
      break
    case 'loud_speaking':
      if (str(args.text)) return cut(args.text as string, 50)
      break
    case 'grep':
      if (str(args.pattern)) return `/${args.pattern as string}/${str(args.include_pattern) ? ` (${args.include_pattern as string})` : ''}`
      break
    case 'glob_files':
      if (str(args.pattern)) return args.pattern as string
      break
    case 'batch':
      if (Array.isArray(args.calls)) return `${args.calls.length} calls`
      break
    case 'delegate_task':
      if (str(args.instruction)) return `[${str(args.mode) ?? 'research'}] ${cut(args.instruction as string, 60)}`
      break
    case 'create_document':
    case 'create_spreadsheet':
      return str(args.title) ? `${args.title as string}${str(args.format) ? ` (${args.format as string})` : ''}` : undefined
    case 'edit_document':
      return str(args.path)
    case 'convert_document':
      return str(args.path) && str(args.target_format) ? `${args.path as string} → ${args.target_format as string}` : undefined
    case 'merge_documents':
      return Array.isArray(args.paths) ? `${args.paths.length} documents` : undefined
  }
  return str(args.path) ?? str(args.query)
}

/** 9940 → "9.9s", 10400 → "10s". */
export function formatToolDuration(ms: number): string {
  return ms < 10_000 ? `${(ms / 1000).toFixed(1)}s` : `${Math.round(ms / 1000)}s`
}

/** 7000 → "0:07", 125000 → "2:05". */
export function formatAudioClock(ms: number): string {
  const total = Math.round((Number.isFinite(ms) ? ms : 0) / 1000)
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`
}
