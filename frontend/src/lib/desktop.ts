// The web interface's one layer over the desktop shell's commands.
import { emitShell, errorText, invoke, isDesktopShell, listenShell, shell } from './shell'

export { isDesktopShell } from './shell'

export interface CaptureStatus {
  recording: boolean
  paused: boolean
  meeting_id: string | null
  duration_ms: number
  file_path: string | null
}

export interface CaptureHealthEvent {
  channel: string
  state: string
  detail: string | null
  recoverable: boolean
}

export interface StreamHealthEvent {
  channel: string
  state: string
  attempt: number
  detail: string | null
}

export interface MeetingCardPayload {
  recap_id: string
  title: string
  starts_at_iso: string
  meeting_url: string | null
}

export type MediaPermission = 'granted' | 'denied' | 'not-determined'

/** A file drag over the window from outside, with the dropped files' native paths. */
export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave'
  paths: string[]
  position: { x: number; y: number }
}

export interface UpdateAvailableInfo {
  version: string
  releaseNotes?: string
}

type Listener<T> = (value: T) => void
type Unlisten = () => void

/** The update record answered by the updater's check. */
interface PendingUpdate {
  version: string
  body?: string | null
  [key: string]: unknown
}

/** Progress events of the updater's download, as the framework sends them. */
type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown }

export const UPDATER_PROGRESS_EVENT = 'updater:download-progress'

const updateListeners = {
  available: new Set<Listener<UpdateAvailableInfo>>(),
  progress: new Set<Listener<{ percent: number }>>(),
  downloaded: new Set<Listener<UpdateAvailableInfo>>(),
  notAvailable: new Set<Listener<{ version: string }>>(),
  error: new Set<Listener<{ message: string }>>(),
}
let pendingUpdate: PendingUpdate | null = null

function addTo<T>(set: Set<Listener<T>>, cb: Listener<T>): Unlisten {
  set.add(cb)
  return () => {
    set.delete(cb)
  }
}

function callAll<T>(set: Set<Listener<T>>, value: T): void {
  for (const cb of [...set]) cb(value)
}

function releaseNotesOf(u: PendingUpdate): UpdateAvailableInfo {
  const info: UpdateAvailableInfo = { version: u.version }
  if (typeof u.body === 'string' && u.body !== '') info.releaseNotes = u.body
  return info
}

function failureMessage(err: unknown): string {
  return errorText(err)
}

async function checkForUpdates(): Promise<void> {
  try {
    const update = (await invoke<PendingUpdate | null>('plugin:updater|check', {})) ?? null
    if (update) {
      pendingUpdate = update
      callAll(updateListeners.available, releaseNotesOf(update))
    } else {
      const version = await invoke<string>('get_app_version')
      callAll(updateListeners.notAvailable, { version })
    }
  } catch (err) {
    callAll(updateListeners.error, { message: failureMessage(err) })
  }
}

async function downloadUpdate(): Promise<void> {
  const update = pendingUpdate
  if (!update) return
  let total = 0
  let downloaded = 0
  let unlisten: Unlisten | null = null
  try {
    unlisten = await shell().listen(UPDATER_PROGRESS_EVENT, (e) => {
      const ev = e.payload as DownloadEvent
      if (ev?.event === 'Started') {
        total = Number(ev.data?.contentLength ?? 0) || 0
      } else if (ev?.event === 'Progress') {
        downloaded += Number(ev.data?.chunkLength ?? 0) || 0
        if (total > 0) {
          callAll(updateListeners.progress, { percent: Math.round((downloaded / total) * 100) })
        }
      }
    })
    await invoke('plugin:updater|download_and_install', { version: update.version })
    callAll(updateListeners.downloaded, releaseNotesOf(update))
  } catch (err) {
    callAll(updateListeners.error, { message: failureMessage(err) })
  } finally {
    unlisten?.()
  }
}

async function queryPermission(name: string): Promise<MediaPermission> {
  try {
    const perms = typeof navigator !== 'undefined' ? navigator.permissions : undefined
    if (!perms?.query) return 'not-determined'
    const res = await perms.query({ name: name as PermissionName })
    if (res.state === 'granted' || res.state === 'denied') return res.state
    return 'not-determined'
  } catch {
    return 'not-determined'
  }
}

const ignore = () => {}

function listenRequired<T>(event: string, cb: Listener<T>): Promise<Unlisten> {
  try {
    return shell().listen(event, (e) => cb(e.payload as T))
  } catch (err) {
    return Promise.reject(err)
  }
}

/** The update members; the bridge has them only in a shell that offers the updater. */
const updateApi = {
  onUpdateAvailable: (cb: Listener<UpdateAvailableInfo>) => addTo(updateListeners.available, cb),
  onUpdateDownloadProgress: (cb: Listener<{ percent: number }>) => addTo(updateListeners.progress, cb),
  onUpdateDownloaded: (cb: Listener<UpdateAvailableInfo>) => addTo(updateListeners.downloaded, cb),
  onUpdateNotAvailable: (cb: Listener<{ version: string }>) => addTo(updateListeners.notAvailable, cb),
  onUpdateError: (cb: Listener<{ message: string }>) => addTo(updateListeners.error, cb),
  checkForUpdates,
  downloadUpdate,
  async installUpdate(): Promise<void> {
    try {
      await invoke('restart_app')
    } catch (err) {
      throw new Error(errorText(err))
    }
  },
  forceCheckForUpdates: () => checkForUpdates(),
  onForceDownloadProgress: (cb: Listener<{ percent: number }>) => addTo(updateListeners.progress, cb),
  onForceDownloadComplete: (_cb: () => void): Unlisten => ignore,
  onForceInstallStarted: (_cb: () => void): Unlisten => ignore,
}

/** The bridge object to the shell. Every member but the three flags needs the shell. */
export const desktopApi = {
  isDesktop: false as const,
  isAltHost: false as const,
  isNativeShell: true as const,

  getBackendUrl: () => invoke<string>('get_backend_url'),
  getBackendToken: () => invoke<string>('get_backend_token'),
  getAppVersion: () => invoke<string>('get_app_version'),
  getPlatform: () => invoke<string>('get_platform'),
  readFileBase64: (path: string) => invoke<string>('read_file_base64', { path }),
  clearWebviewStorage: () => invoke<null>('clear_webview_storage'),
  readBackendStartupError: () => invoke<string | null>('read_backend_startup_error'),
  appendProbeHistory: (line: string) => invoke<null>('append_probe_history', { line }),
  exportDiagnostics: () => invoke<string>('export_diagnostics'),

  /** `title` names the dialog in the interface's language (the shell's own is English). */
  async selectFolder(title?: string): Promise<string | null> {
    const res = await invoke<string | string[] | null>('plugin:dialog|open', {
      options: { directory: true, multiple: false, title },
    })
    if (res == null) return null
    return Array.isArray(res) ? (res[0] ?? null) : res
  },

  async selectFiles(extensions?: string[], title?: string): Promise<string[] | null> {
    const options: { directory: boolean; multiple: boolean; title?: string; filters?: { name: string; extensions: string[] }[] } = {
      directory: false,
      multiple: true,
      title,
    }
    if (extensions) options.filters = [{ name: 'Documents', extensions }]
    const res = await invoke<string | string[] | null>('plugin:dialog|open', { options })
    if (res == null) return null
    return Array.isArray(res) ? res : [res]
  },

  getPathForFile: (_file: File) => '',
  onDragDropEvent: (cb: Listener<DragDropEvent>) => listenRequired('webview-drag-drop', cb),

  async getMediaPermissionStatus(): Promise<{ microphone: MediaPermission; camera: MediaPermission }> {
    const [microphone, camera] = await Promise.all([queryPermission('microphone'), queryPermission('camera')])
    return { microphone, camera }
  },

  async requestMicrophonePermission(): Promise<{ ok: boolean; error?: string }> {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
      for (const track of stream.getTracks()) track.stop()
      return { ok: true }
    } catch (err) {
      const name = err instanceof Error || err instanceof DOMException ? err.name : 'Error'
      return { ok: false, error: name || 'Error' }
    }
  },

  revealInFinder: (path: string) => invoke('reveal_path_in_finder', { path }).then(ignore, ignore),
  /** Rejects with the shell's reason when the path is missing or refused. */
  openFile: (path: string) => invoke('open_path', { path }).then(ignore),
  generateThumbnail: (path: string, size: number) => invoke<string>('generate_file_thumbnail', { path, size }),
  onOrvikAuthComplete: (_cb: () => void): Unlisten => ignore,
  onGmailAuthComplete: (_cb: () => void): Unlisten => ignore,

  startMeetingCapture: (meetingId: string, language?: string | null, micDeviceLabel?: string | null, aecEnabled?: boolean | null) =>
    invoke<CaptureStatus>('start_meeting_capture', {
      meetingId,
      language,
      micDeviceLabel: micDeviceLabel ? micDeviceLabel : null,
      aecEnabled: aecEnabled ?? null,
    }),
  stopMeetingCapture: () => invoke<CaptureStatus>('stop_meeting_capture'),
  pauseMeetingCapture: () => invoke<CaptureStatus>('pause_meeting_capture'),
  resumeMeetingCapture: () => invoke<CaptureStatus>('resume_meeting_capture'),
  retryRecapCapture: (channel: 'mic' | 'system') => invoke<null>('retry_recap_capture', { channel }),
  getCaptureStatus: () => invoke<CaptureStatus>('capture_status'),
  onRecapStreamHealth: (cb: Listener<StreamHealthEvent>) => listenRequired('recap-stream-health', cb),
  onRecapCaptureHealth: (cb: Listener<CaptureHealthEvent>) => listenRequired('recap-capture-health', cb),
  showMeetingCard: (payload: MeetingCardPayload) => invoke<null>('show_meeting_card', { payload }),
  hideMeetingCard: () => invoke<null>('hide_meeting_card'),
  captureScreen: () => invoke<string>('capture_screen'),
}

export type UpdateApi = typeof updateApi
export type DesktopApi = typeof desktopApi & Partial<UpdateApi>

/** Whether this bridge has the update members. */
export function offersUpdates(api: DesktopApi | undefined): api is DesktopApi & UpdateApi {
  return api?.onUpdateAvailable != null
}

const desktopApiWithUpdates: DesktopApi = { ...desktopApi, ...updateApi }

/** Whether the shell offers the updater (a build without update settings does not). */
export function hasUpdater(): boolean {
  return isDesktopShell() && (shell().plugins?.includes('updater') ?? false)
}

/** The bridge inside the shell, with the update members only where the shell offers the updater;
 * there is no bridge in a plain browser. */
export function getDesktopAPI(): DesktopApi | undefined {
  if (!isDesktopShell()) return undefined
  return hasUpdater() ? desktopApiWithUpdates : desktopApi
}

// Window and shortcut wrappers: outside the shell they do nothing and the getters answer "".

async function inShell<T>(fn: () => Promise<T>, outside: T): Promise<T> {
  if (!isDesktopShell()) return outside
  return fn()
}

async function inShellIgnoringErrors(fn: () => Promise<unknown>): Promise<void> {
  if (!isDesktopShell()) return
  try {
    await fn()
  } catch {
    // ignored by design
  }
}

export const hideQuickChat = () => inShell(() => invoke<null>('hide_quick_chat').then(ignore), undefined)
export const showChatCards = () => inShellIgnoringErrors(() => invoke('show_chat_cards'))
export const notificationPermissionGranted = () =>
  inShell(() => invoke<boolean>('plugin:notification|is_permission_granted').then((granted) => granted === true), false)
export const hideChatCards = () => inShellIgnoringErrors(() => invoke('hide_chat_cards'))
export const resizeChatCards = (width: number, height: number) =>
  inShellIgnoringErrors(() => invoke('resize_chat_cards', { width, height }))
export const showMainWindow = (conversationId?: string | null) =>
  inShell(() => invoke<null>('show_main_window', { conversationId: conversationId ?? null }).then(ignore), undefined)
/** Asks the shell not to hide the quick-chat bar when it loses the focus (true), or lets it again. */
export const setSuppressBlurHide = (value: boolean) =>
  inShell(() => invoke<null>('set_suppress_blur_hide', { value }).then(ignore), undefined)

export const setWindowSize = (width: number, height: number) =>
  inShellIgnoringErrors(() =>
    invoke('plugin:window|set_size', { label: shell().windowLabel, value: { Logical: { width, height } } }),
  )

export const setGlobalShortcut = (accelerator: string) =>
  inShell(() => invoke<null>('set_global_shortcut', { accelerator }).then(ignore), undefined)
export const getGlobalShortcut = () => inShell(() => invoke<string>('get_global_shortcut'), '')
export const setDictationShortcut = (accelerator: string) =>
  inShell(async () => {
    await invoke('set_dictation_shortcut', { accelerator })
    await emitShell('wyk:dictation-shortcut-changed', accelerator)
  }, undefined)
export const getDictationShortcut = () => inShell(() => invoke<string>('get_dictation_shortcut'), '')
export const onDictationShortcutChanged = (cb: (accelerator: string) => void) =>
  listenShell<string>('wyk:dictation-shortcut-changed', cb)
export const setDocsSearchShortcut = (accelerator: string) =>
  inShell(() => invoke<null>('set_docs_search_shortcut', { accelerator }).then(ignore), undefined)
export const getDocsSearchShortcut = () => inShell(() => invoke<string>('get_docs_search_shortcut'), '')

/** Resets the pending update; for tests. */
export function resetDesktopBridgeForTests(): void {
  pendingUpdate = null
  for (const set of Object.values(updateListeners)) set.clear()
}
