// Typed commands of the quick-chat bar: the actions, the default triggers, matching and each action's
// sequence across the windows.
import { appEvents } from '@/lib/appEvents'
import { fetchSettings, recordingCaptureOptions } from '@/lib/settings'
import { errorText } from '@/lib/shell'
import { createNoteRecord, createRecapRecord, updateNoteRecord } from './api'
import { desktopApi, hideQuickChat, isDesktopShell, showChatCards, showMainWindow } from '@/lib/desktop'

export type QuickChatAction = 'record_with_notes' | 'start_recap' | 'create_note'

export interface QuickChatCommand {
  trigger: string
  action: QuickChatAction
}

export const quickChatActions: readonly { value: QuickChatAction; label: string }[] = [
  { value: 'record_with_notes', label: 'Record with notes' },
  { value: 'start_recap', label: 'Start recap' },
  { value: 'create_note', label: 'Create note' },
]

export const defaultQuickChatCommands: readonly QuickChatCommand[] = [
  { trigger: '>record', action: 'record_with_notes' },
  { trigger: '>note', action: 'create_note' },
]

export function matchQuickChatTrigger(text: string, commands: readonly QuickChatCommand[] | null | undefined): QuickChatCommand | null {
  const typed = text.trim().toLowerCase()
  if (!typed) return null
  if (typed === '>record') return { trigger: '>record', action: 'record_with_notes' }
  const list = commands && commands.length > 0 ? commands : defaultQuickChatCommands
  for (const c of list) {
    const trigger = typeof c.trigger === 'string' ? c.trigger.trim().toLowerCase() : ''
    if (trigger && trigger === typed) return c
  }
  return null
}

/** The user's commands from the settings member, keeping only well-formed entries. */
export function commandsFromSettings(value: unknown): QuickChatCommand[] {
  if (!Array.isArray(value)) return []
  const known = new Set(quickChatActions.map((a) => a.value as string))
  return value.filter(
    (c): c is QuickChatCommand =>
      !!c && typeof c === 'object' && typeof (c as QuickChatCommand).trigger === 'string' && known.has((c as QuickChatCommand).action),
  )
}

const ignored = async (step: () => Promise<unknown> | unknown) => {
  try {
    await step()
  } catch {
    // this step's failure does not end the sequence
  }
}

const createRecap = async (body: Record<string, unknown>) => (await createRecapRecord(body)).id

/** Starts the capture with the microphone and echo switch as saved now. */
async function startCapture(recapId: string) {
  const { micDeviceLabel, aecEnabled } = recordingCaptureOptions(await fetchSettings().catch(() => undefined))
  return desktopApi.startMeetingCapture(recapId, null, micDeviceLabel, aecEnabled)
}

export const createNote = async () => (await createNoteRecord()).id

export const updateNote = async (id: string, title: string, body: string) => {
  await updateNoteRecord(id, title, body)
}

async function recordWithNotes() {
  await ignored(hideQuickChat)
  const recapId = await createRecap({ type: 'wyk-live', folder_id: null })
  let filePath: string | null = null
  let startError: string | null = null
  try {
    filePath = (await startCapture(recapId)).file_path ?? null
  } catch (e) {
    console.error('Failed to start meeting capture:', e)
    startError = errorText(e)
  }
  await ignored(showChatCards)
  // the card says why when the capture did not start
  await appEvents.emitRecapCardOpen(startError ? { recapId, filePath, startError } : { recapId, filePath })
  await ignored(() => showMainWindow())
  await appEvents.emitFocusRecap(recapId)
}

async function startRecapAction() {
  await ignored(hideQuickChat)
  const recapId = await createRecap({})
  let filePath: string | null
  try {
    filePath = (await startCapture(recapId)).file_path ?? null
  } catch (e) {
    console.error('Failed to start meeting capture:', e)
    throw e
  }
  await ignored(showChatCards)
  await appEvents.emitRecapCardOpen({ recapId, filePath })
  await appEvents.emitFocusRecap(recapId)
}

async function createNoteAction() {
  await ignored(hideQuickChat)
  const id = await createNote()
  await ignored(() => showMainWindow())
  await appEvents.emitFocusNote(id)
}

/** A page of the main window (a "/settings/keys" link in an answer): the main window shows it; the bar hides. */
export async function openPageInMainWindow(path: string) {
  await appEvents.emitOpenPage(path)
  await ignored(() => showMainWindow())
}

export async function runQuickChatAction(action: string): Promise<void> {
  const sequences: Record<QuickChatAction, () => Promise<void>> = {
    record_with_notes: recordWithNotes,
    start_recap: startRecapAction,
    create_note: createNoteAction,
  }
  if (!Object.hasOwn(sequences, action)) throw new Error(`Unknown quick-chat action: ${action}`)
  const run = sequences[action as QuickChatAction]
  if (!isDesktopShell()) return
  await run()
}
