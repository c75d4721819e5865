// Cross-window events between the four pages, sent through the shell's event channel.
import type { MeetingCardPayload } from './desktop'
import { emitShell, listenShell } from './shell'

export interface RecapCardOpenPayload {
  recapId: string
  filePath: string | null
  /** Why the recording did not start, when it did not. */
  startError?: string | null
}

type Unlisten = () => void

function listenNoPayload(event: string) {
  return (cb: () => void): Promise<Unlisten> => listenShell<unknown>(event, () => cb())
}

function listenWith<T>(event: string) {
  return (cb: (payload: T) => void): Promise<Unlisten> => listenShell<T>(event, cb)
}

export const appEvents = {
  onQuickChatOpened: listenNoPayload('quick-chat:opened'),
  onQuickChatClosed: listenNoPayload('quick-chat:closed'),
  onFocusConversation: listenWith<string>('wyk:focus-conversation'),

  emitStopChat: (conversationId: string) => emitShell('wyk:stop-chat', conversationId),
  onStopChat: listenWith<string>('wyk:stop-chat'),

  emitConversationsUpdated: (conversationId: string | null = null) =>
    emitShell('wyk:conversations-updated', conversationId),
  onConversationsUpdated: listenWith<string | null>('wyk:conversations-updated'),

  emitRecapCardOpen: (payload: RecapCardOpenPayload) => emitShell('wyk:recap-card-open', payload),
  onRecapCardOpen: listenWith<RecapCardOpenPayload>('wyk:recap-card-open'),

  emitRecapCardClose: () => emitShell('wyk:recap-card-close'),
  onRecapCardClose: listenNoPayload('wyk:recap-card-close'),

  emitFocusRecap: (recapId: string) => emitShell('wyk:focus-recap', recapId),
  onFocusRecap: listenWith<string>('wyk:focus-recap'),

  onOpenDocsSearch: listenNoPayload('wyk:open-docs-search'),

  emitAuthStatusChanged: () => emitShell('wyk:auth-status-changed'),
  onAuthStatusChanged: listenNoPayload('wyk:auth-status-changed'),

  onMeetingCardShow: listenWith<MeetingCardPayload>('meeting-card:show'),
  onMeetingCardHide: listenNoPayload('meeting-card:hide'),

  emitMeetingCardDismiss: (recapId: string) => emitShell('meeting-card:dismiss', recapId),
  onMeetingCardDismiss: listenWith<string>('meeting-card:dismiss'),

  emitFocusNote: (noteId: string) => emitShell('wyk:focus-note', noteId),
  onFocusNote: listenWith<string>('wyk:focus-note'),

  /** The settings were written in one window; the others read them again. */
  emitSettingsChanged: () => emitShell('wyk:settings-changed'),
  onSettingsChanged: listenNoPayload('wyk:settings-changed'),

  /** A page of the main window ("/settings/keys") asked for from a window without pages. */
  emitOpenPage: (path: string) => emitShell('wyk:open-page', path),
  onOpenPage: listenWith<unknown>('wyk:open-page'),
}

/** Other shell events the pages hear directly. */
export const shellEvents = {
  onToggleDictation: listenNoPayload('wyk:toggle-dictation'),
  onBackendSpawnFailed: listenNoPayload('backend-spawn-failed'),
  onBackendRestarted: listenWith<unknown>('backend-restarted'),
  onDeepLinkAuthCallback: listenWith<unknown>('deep-link-auth-callback'),
}

/** In-page events: plain DOM events on the window that never leave the page. */
export const PAGE_EVENTS = {
  openCommandPalette: 'wyk:open-command-palette',
  deleteAllConversations: 'wyk:delete-all-conversations',
  focusDocsSearch: 'wyk:focus-docs-search',
  chatStreamBeat: 'wyk:chat-stream-beat',
} as const

export type PageEvent = (typeof PAGE_EVENTS)[keyof typeof PAGE_EVENTS]

export function dispatchPageEvent(name: PageEvent): void {
  window.dispatchEvent(new Event(name))
}

/**
 * Holds a subscription for an effect's lifetime: if the effect is cleaned up before the
 * listen promise resolves, the late unlisten function is called as soon as it arrives.
 */
export function subscribe(listen: Promise<Unlisten>): Unlisten {
  let unlisten: Unlisten | null = null
  let disposed = false
  listen.then(
    (fn) => {
      if (disposed) fn()
      else unlisten = fn
    },
    () => {
      // a refused listen leaves the caller without events
    },
  )
  return () => {
    disposed = true
    unlisten?.()
    unlisten = null
  }
}
