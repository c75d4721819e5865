// The meeting card's window: shows what the shell hands it ("meeting-card:show"), opens the meeting and
// the recap's page, or is dismissed.
import { useEffect, useState } from 'react'
import { VideoCamera, X } from '@phosphor-icons/react'
import { useI18n } from '@/i18n/i18n'
import { appEvents, subscribe } from '@/lib/appEvents'
import { desktopApi, showMainWindow, type MeetingCardPayload } from '@/lib/desktop'
import { useTheme } from '@/lib/settings'
import { cardSurface, invoke } from '@/lib/shell'
import { meetingLink, meetingTitle } from './meetingCard'


/** Opens the meeting (when it has a web address), then the recap in the main window; always hides the card. */
export async function openMeetingAndRecap(payload: MeetingCardPayload | null): Promise<void> {
  try {
    const link = meetingLink(payload?.meeting_url)
    if (link) await invoke('plugin:shell|open', { path: link })
    if (payload) {
      await showMainWindow()
      await appEvents.emitFocusRecap(payload.recap_id)
    }
  } catch (err) {
    console.warn('[meeting-card] open failed', err)
  } finally {
    await desktopApi.hideMeetingCard().catch(() => {})
  }
}

export async function dismissMeetingCard(payload: MeetingCardPayload | null): Promise<void> {
  try {
    if (payload) await appEvents.emitMeetingCardDismiss(payload.recap_id)
  } catch (err) {
    console.warn('[meeting-card] dismiss failed', err)
  } finally {
    await desktopApi.hideMeetingCard().catch(() => {})
  }
}

export function MeetingCardWindow() {
  useTheme()
  const [payload, setPayload] = useState<MeetingCardPayload | null>(null)
  useEffect(() => {
    const offs = [
      subscribe(appEvents.onMeetingCardShow((p) => setPayload(p ?? null))),
      subscribe(appEvents.onMeetingCardHide(() => setPayload(null))),
    ]
    return () => {
      for (const off of offs) off()
    }
  }, [])

  const { t } = useI18n()
  const hasLink = meetingLink(payload?.meeting_url) !== null
  const surface = cardSurface()
  return (
    <div className="h-full w-full p-2 text-foreground" data-testid="meeting-card">
      <div className={`flex h-full items-center gap-3 rounded-xl border px-3 shadow-lg ${surface}`}>
        <div className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-red-500/15">
          <VideoCamera weight="fill" className="size-5 text-red-500" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-xs text-muted-foreground">{t('recap.meetingCard.starting')}</div>
          <div className="truncate text-sm font-medium" data-testid="meeting-card-title">
            {payload?.title?.trim() ? meetingTitle(payload) : t('recap.meetingCard.inProgress')}
          </div>
        </div>
        <button
          type="button"
          className="shrink-0 rounded-full bg-foreground px-3 py-1.5 text-xs font-medium text-background hover:opacity-90"
          onClick={() => void openMeetingAndRecap(payload)}
        >
          {hasLink ? t('recap.meetingCard.openMeetAndApp') : t('recap.meetingCard.openApp')}
        </button>
        <button
          type="button"
          aria-label={t('recap.meetingCard.dismiss')}
          className="shrink-0 rounded-full p-1 text-muted-foreground hover:bg-muted"
          onClick={() => void dismissMeetingCard(payload)}
        >
          <X className="size-4" />
        </button>
      </div>
    </div>
  )
}
