// The transcript popover's body: the stored transcript once there is one, else the live captions.
import { useLayoutEffect, useRef } from 'react'
import { useRecapTranscription } from '@/features/media'
import { useI18n } from '@/i18n/i18n'
import type { TranscriptSegment } from './api'

const FOLLOW_PX = 24

export function TranscriptPanel({ recapId, segments }: { recapId: string; segments: TranscriptSegment[] }) {
  const { t } = useI18n()
  const { entries, latestInterim } = useRecapTranscription(recapId)
  const body = useRef<HTMLDivElement>(null)
  const atBottom = useRef(true)
  const live = entries.slice(-50)

  useLayoutEffect(() => {
    const el = body.current
    if (el && atBottom.current) el.scrollTop = el.scrollHeight
  }, [segments, live.length, latestInterim])

  const badge = (source: 'me' | 'other') => (
    <span className="mr-2 rounded bg-muted px-1.5 py-0.5 text-[10px] font-medium uppercase">{source === 'me' ? t('recap.me') : t('recap.other')}</span>
  )

  return (
    <div className="flex w-[28rem] max-w-[90vw] flex-col" data-testid="transcript-panel">
      <div className="border-b px-4 py-2 text-sm font-semibold">{segments.length > 0 ? t('recap.transcript') : t('recap.liveTranscript')}</div>
      <div
        ref={body}
        className="max-h-[60vh] overflow-y-auto px-4 py-3 text-sm"
        onScroll={(e) => {
          const el = e.currentTarget
          atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX
        }}
      >
        {segments.length > 0 ? (
          segments.map((s, i) => (
            <p key={i} className="mb-2">
              <span className="mr-2 text-xs font-medium uppercase text-muted-foreground [font-variant:small-caps]">{s.speaker}</span>
              {s.content}
            </p>
          ))
        ) : live.length > 0 || latestInterim.me || latestInterim.other ? (
          <>
            {live.map((e, i) => (
              <p key={i} className="mb-2" data-testid="live-line">
                {badge(e.source)}
                {e.text}
              </p>
            ))}
            {latestInterim.me && (
              <p className="mb-2 text-muted-foreground">
                {badge('me')}
                {latestInterim.me}
              </p>
            )}
            {latestInterim.other && (
              <p className="mb-2 text-muted-foreground">
                {badge('other')}
                {latestInterim.other}
              </p>
            )}
          </>
        ) : (
          <p className="text-muted-foreground">{t('recap.captionsEmpty')}</p>
        )}
      </div>
    </div>
  )
}
