// A system notification when an answer ends while the window is in the background (desktop shell only).
import type { ChatMessage } from '@/features/messages'
import { englishTexts, type I18nValue } from '@/i18n/i18n'
import { isDesktopShell, notificationPermissionGranted } from '@/lib/desktop'

export const NOTIFY_TITLE = 'WYK'
const NOTIFY_MAX = 120

/** The notification text of a finished answer: its text parts, joined with blanks, at most 120 units. */
export function answerSummary(answer: ChatMessage | undefined, t: I18nValue['t'] = englishTexts.t): string {
  const text = (answer?.parts ?? [])
    .filter((p): p is { type: 'text'; text: string } => p.type === 'text')
    .map((p) => p.text)
    .join(' ')
    .trim()
    .slice(0, NOTIFY_MAX)
  return text || t('engine.answerDone')
}

export interface NotifyDeps {
  inShell: () => boolean
  hasFocus: () => boolean
  granted: () => Promise<boolean>
  request: () => Promise<string>
  show: (title: string, body: string) => void
}

const pageDeps: NotifyDeps = {
  inShell: isDesktopShell,
  hasFocus: () => document.hasFocus(),
  granted: notificationPermissionGranted,
  // the shell's page script stands in for the page's notification interface
  request: () => Notification.requestPermission(),
  show: (title, body) => void new Notification(title, { body }),
}

/** Shows `text` as a system notification when the page is in the shell and not focused; failures are ignored. */
export async function notifyAnswer(text: string, deps: NotifyDeps = pageDeps): Promise<void> {
  try {
    if (!deps.inShell() || deps.hasFocus()) return
    if (!(await deps.granted()) && (await deps.request()) !== 'granted') return
    deps.show(NOTIFY_TITLE, text)
  } catch {
    // a notification is a courtesy
  }
}
