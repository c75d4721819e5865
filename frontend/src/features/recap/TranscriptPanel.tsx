// The transcript popover's body: the stored transcript once there is one, else the live captions.
import { memo, useLayoutEffect, useMemo, useRef } from 'react'
import { useRecapTranscription } from '@/features/media'
import { useI18n } from '@/i18n/i18n'
import type { TranscriptSegment } from './api'
import { useGrowingCount } from './progressive'

const FOLLOW_PX = 24
/** A long stored transcript (an hour is about 10,000 lines) is added a block per frame, so no frame
 * renders more than one block; blocks off screen skip layout and paint. */
export const BLOCK_LINES = 100
const FIRST_BLOCKS = 2

const StoredBlock = memo(function StoredBlock({ segments }: { segments: TranscriptSegment[] }) {
  return (
    <div className="[contain-intrinsic-size:auto_2400px] [content-visibility:auto]">
      {segments.map((s, i) => (
        <p key={i} className="mb-2" data-testid="transcript-line">
          <span className="mr-2 text-xs font-medium uppercase text-muted-foreground [font-variant:small-caps]">{s.speaker}</span>
          {s.content}
        </p>
      ))}
    </div>
  )
})

export function TranscriptPanel({ recapId, segments }: { recapId: string; segments: TranscriptSegment[] }) {
  const { t } = useI18n()
  const { entries, latestInterim } = useRecapTranscription(recapId)
  const body = useRef<HTMLDivElement>(null)
  const atBottom = useRef(true)
  const live = entries.slice(-50)
  const blocks = useMemo(
    () => Array.from({ length: Math.ceil(segments.length / BLOCK_LINES) }, (_, b) => segments.slice(b * BLOCK_LINES, (b + 1) * BLOCK_LINES)),
    [segments],
  )
  const blocksShown = useGrowingCount(blocks.length, FIRST_BLOCKS, 1)

  useLayoutEffect(() => {
    const el = body.current
    if (el && atBottom.current) el.scrollTop = el.scrollHeight
  }, [segments, blocksShown, live.length, latestInterim])

  const badge = (source: 'me' | 'other') => (
    <span className="mr-2 rounded bg-muted px-1.5 py-0.5 text-[10px] font-medium uppercase">{source === 'me' ? t('recap.me') : t('recap.other')}</span>
  )

  return (
    <div className="flex w-[28rem] max-w-[90vw] flex-col" data-testid="transcript-panel">
      <div className="border-b px-4 py-2 text-sm font-semibold">{segments.length > 0 ? t('recap.transcript') : t('recap.liveTranscript')}</div>
      <div
        ref={body}
        data-testid="transcript-body"
        className="max-h-[60vh] overflow-y-auto px-4 py-3 text-sm"
        onScroll={(e) => {
          const el = e.currentTarget
          atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX
        }}
      >
        {segments.length > 0 ? (
          blocks.slice(0, blocksShown).map((block, b) => <StoredBlock key={b} segments={block} />)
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
