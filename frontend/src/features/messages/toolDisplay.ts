// The tool display table (icon and label per tool), the one-line argument summary and durations.
import { durationUnits, formatFixed } from '@/i18n/durations'
import { englishTexts, type I18nValue, type Locale } from '@/i18n/i18n'
import { stripToolPrefix } from './textMarkers'
import type { en } from './texts.en'

type Translate = I18nValue['t']
type ToolName = keyof (typeof en)['tools']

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

// Grouped by icon: the tools with a label in the `tools` texts.
const BY_ICON: [ToolIconName, ToolName[]][] = [
  ['Terminal', ['execute_terminal', 'list_terminals', 'read_terminal', 'terminal_send', 'stop_terminal', 'restart_terminal']],
  ['File', ['read_file', 'read_doc', 'read_document', 'summarize_conversation', 'save_sequence_summary', 'create_document', 'merge_documents', 'document_info', 'word_navigate', 'pages_control']],
  ['Image', ['read_image', 'generate_picture', 'set_favicon_to_skill']],
  ['PencilSimple', ['write_file', 'multi_edit_file', 'edit_file', 'edit_document']],
  ['Folder', ['list_directory', 'glob_files', 'list_documents', 'orvik_docs_create_collection', 'orvik_docs_list_collections', 'orvik_docs_get_collection', 'orvik_docs_add_to_collection', 'orvik_docs_remove_from_collection', 'office_open_file']],
  ['MagnifyingGlass', ['grep', 'web_search', 'search_in_chats', 'search_files', 'contacts_search', 'search_skills']],
  ['Lightning', ['batch', 'save_skill']],
  ['Globe', ['web_fetch', 'chrome_open_url', 'chrome_get_page_content', 'chrome_execute_javascript', 'chrome_click_element', 'chrome_fill_input', 'chrome_get_tabs', 'chrome_switch_tab', 'chrome_close_tab', 'scaffold_website', 'open_website']],
  ['Compass', ['safari_open_url', 'safari_get_page_content', 'safari_execute_javascript', 'safari_fill_input', 'safari_get_tabs', 'safari_switch_tab', 'safari_close_tab']],
  ['Camera', ['safari_screenshot', 'chrome_screenshot', 'take_screenshot']],
  ['SpeakerHigh', ['loud_speaking', 'generate_speech', 'send_voice_note']],
  ['Eye', ['control_sense', 'get_sensory_status', 'check_vitals']],
  ['Bell', ['create_notification']],
  ['PaintBrush', ['canvas_open', 'canvas_update', 'canvas_add_slide', 'canvas_navigate', 'canvas_close', 'canvas_preview_document']],
  ['MusicNote', ['local_music_detect', 'local_music_playback', 'local_music_now_playing', 'local_music_volume', 'local_music_play_search']],
  ['Brain', ['remember_human', 'update_memory', 'activate_learning_mode', 'update_soul', 'delegate_task']],
  ['Clock', ['create_task', 'pick_task', 'complete_task', 'pause_agent', 'get_current_time']],
  ['ListBullets', ['list_tasks', 'list_skills', 'plan']],
  ['Trash', ['cancel_task', 'clear_sequence_summary', 'delete_recurring_task', 'contacts_delete', 'orvik_docs_delete', 'orvik_docs_delete_collection', 'delete_skill']],
  ['User', ['update_profile', 'orvik_account_info', 'contacts_list', 'contacts_get', 'contacts_create', 'contacts_update']],
  ['ArrowsClockwise', ['list_recurring_tasks', 'convert_document']],
  ['ChatCircle', ['send_message', 'list_channels', 'whatsapp_history', 'orvik_ping_list_channels', 'orvik_ping_get_messages', 'orvik_ping_send_message', 'orvik_ping_get_thread']],
  ['Database', ['manage_project_data', 'neon_list_projects', 'neon_create_project', 'neon_delete_project', 'neon_run_sql']],
  ['Gear', ['git_status', 'run_smart_script', 'discover_tools']],
  ['Rocket', ['vercel_deploy', 'vercel_list_deployments', 'vercel_deployment_status']],
  ['Link', ['neon_get_connection_uri']],
  ['Table', ['create_spreadsheet', 'edit_spreadsheet', 'spreadsheet_operations', 'excel_navigate', 'numbers_control']],
  ['Question', ['ask_user_input']],
  ['BookOpen', ['orvik_docs_list', 'orvik_docs_read', 'orvik_docs_get']],
  ['Upload', ['orvik_docs_upload']],
  ['Download', ['download_doc']],
  ['FilePdf', ['extract_pdf_tables', 'ocr_pdf', 'fill_pdf_form', 'pdf_operations']],
  ['PresentationChart', ['create_presentation', 'edit_presentation', 'read_presentation', 'presentation_info', 'read_presentation_style', 'presentation_operations', 'powerpoint_navigate', 'powerpoint_get_info', 'keynote_control']],
]

const toolIcons: ReadonlyMap<string, ToolIconName> = new Map(BY_ICON.flatMap(([icon, tools]) => tools.map((name) => [name, icon] as const)))

/** The icon and label of a tool the table knows, or undefined. */
export function knownToolDisplay(strippedName: string, t: Translate = englishTexts.t): ToolDisplay | undefined {
  const icon = toolIcons.get(strippedName)
  return icon && { icon, label: t(`tools.${strippedName as ToolName}`) }
}

/** "my_tool" → "My Tool". */
export function labelFromName(name: string): string {
  return name.replace(/_/g, ' ').replace(/(^|\s)(\S)/g, (_, space: string, c: string) => space + c.toUpperCase())
}

/** The table entry of a (stripped) tool name, or the wrench with a label made from the name. */
export function toolDisplay(strippedName: string, t: Translate = englishTexts.t): ToolDisplay {
  return knownToolDisplay(strippedName, t) ?? { icon: 'Wrench', label: labelFromName(strippedName) }
}

const str = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined)
const cut = (s: string, n: number) => (s.length > n ? `${s.slice(0, n)}...` : s)

/** The one-line summary of a call's arguments, or undefined for none. */
export function toolSummary(name: string, args: Record<string, unknown>, t: Translate = englishTexts.t): string | undefined {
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
      if (Array.isArray(args.calls)) return t('cards.summaryCalls', { count: args.calls.length })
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
      return Array.isArray(args.paths) ? t('cards.summaryDocuments', { count: args.paths.length }) : undefined
  }
  return str(args.path) ?? str(args.query)
}

/** 9940 → "9.9s", 10400 → "10s". */
export function formatToolDuration(ms: number, locale: Locale = 'en'): string {
  const { s } = durationUnits(locale)
  return ms < 10_000 ? `${formatFixed(ms / 1000, 1, locale)}${s}` : `${Math.round(ms / 1000)}${s}`
}

/** 7000 → "0:07", 125000 → "2:05". */
export function formatAudioClock(ms: number): string {
  const total = Math.round((Number.isFinite(ms) ? ms : 0) / 1000)
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`
}
