// The transcript popover's body: the stored transcript once there is one, else the live captions.
import { memo, useLayoutEffect, useRef } from 'react'
import { useRecapTranscription } from '@/features/media'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { TranscriptSegment } from './api'
import { useFrameSteps } from './frames'
import { useWindowedRows } from './windowed'

const FOLLOW_PX = 24
// More lines than 60vh can hold at any window height.
const TALL_LINES = 200
// About 60 characters fit a line of the panel; a line is 20 px, plus 8 px under each segment.
const CHARS_PER_LINE = 60
const estimateLine = (s: TranscriptSegment | undefined) =>
  s ? 20 * Math.max(1, Math.ceil((s.speaker.length + s.content.length + 2) / CHARS_PER_LINE)) + 8 : 28

// The speakers the app itself stores for its own recordings: one name per side, the same as the live
// captions' ("Speaker" is how a stored line names the other side).
const OWN_SPEAKERS: Record<string, TextKey> = { Me: 'recap.me', Speaker: 'recap.other' }

const StoredLine = memo(function StoredLine({ segment, index }: { segment: TranscriptSegment; index: number }) {
  const { t } = useI18n()
  const own = Object.prototype.hasOwnProperty.call(OWN_SPEAKERS, segment.speaker) ? OWN_SPEAKERS[segment.speaker] : undefined
  return (
    <p data-index={index} className="pb-2" data-testid="transcript-line">
      <span className="mr-2 text-xs font-medium uppercase text-muted-foreground [font-variant:small-caps]">{own ? t(own) : segment.speaker}</span>
      {segment.content}
    </p>
  )
})

/**
 * A stored transcript (an hour is about 10,000 lines) rendered as a window over its lines. Its lines come
 * the frame after the panel itself, so opening the panel and laying out its lines are separate tasks.
 */
function StoredLines({ segments }: { segments: TranscriptSegment[] }) {
  const list = useRef<HTMLDivElement>(null)
  const rows = useWindowedRows({ count: segments.length, estimate: (i) => estimateLine(segments[i]), list, resetKey: segments })
  const ready = useFrameSteps(segments, 1) === 1
  const shown = []
  if (ready) for (let i = rows.start; i < rows.end; i++) shown.push(<StoredLine key={i} index={i} segment={segments[i]} />)
  return (
    <div style={{ paddingTop: rows.padTop, paddingBottom: rows.padBottom }} ref={list}>
      {shown}
    </div>
  )
}

export function TranscriptPanel({ recapId, segments }: { recapId: string; segments: TranscriptSegment[] }) {
  const { t } = useI18n()
  const { entries, latestInterim } = useRecapTranscription(recapId)
  const body = useRef<HTMLDivElement>(null)
  const atBottom = useRef(true)
  const live = entries.slice(-50)
  const stored = segments.length > 0

  // Live captions are followed while at the bottom; a stored transcript is read from its start.
  useLayoutEffect(() => {
    const el = body.current
    if (el && !stored && atBottom.current) el.scrollTop = el.scrollHeight
  }, [stored, live.length, latestInterim])
  useLayoutEffect(() => {
    if (stored && body.current) body.current.scrollTop = 0
  }, [stored])

  const badge = (source: 'me' | 'other') => (
    <span className="mr-2 rounded bg-muted px-1.5 py-0.5 text-[10px] font-medium uppercase">{source === 'me' ? t('recap.me') : t('recap.other')}</span>
  )

  return (
    <div className="flex w-[28rem] max-w-[90vw] flex-col" data-testid="transcript-panel">
      <div className="border-b px-4 py-2 text-sm font-semibold">{stored ? t('recap.transcript') : t('recap.liveTranscript')}</div>
      <div
        ref={body}
        data-testid="transcript-body"
        data-scroller
        // A long stored transcript fills the 60vh at most anyway: fixed to it and contained, the rows
        // coming and going as it scrolls lay out only inside it, not the whole page.
        className={cn(
          'relative overflow-y-auto px-4 py-3 text-sm [overflow-anchor:none]',
          stored && segments.length > TALL_LINES ? 'h-[60vh] [contain:strict]' : 'max-h-[60vh]',
        )}
        // only live captions follow the bottom: a stored transcript's scrolling reads no layout here
        onScroll={
          stored
            ? undefined
            : (e) => {
                const el = e.currentTarget
                atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX
              }
        }
      >
        {stored ? (
          <StoredLines segments={segments} />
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
