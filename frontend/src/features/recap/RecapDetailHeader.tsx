// The recap page's header controls: the transcript and highlights popovers, and the key points and
// participants under the title.
import { Info, Lightbulb, Subtitles, Users } from '@phosphor-icons/react'
import { memo, useEffect, useState, type RefObject } from 'react'
import { Button } from '@/components/ui/button'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { useI18n } from '@/i18n/i18n'
import type { HighlightItem, Recap, TranscriptSegment } from './api'
import { HighlightsTimeline, type LiveHighlightsResult } from './highlights'
import { TranscriptPanel } from './TranscriptPanel'

/** The transcript's button and popover. Its open state is its own: opening it renders only this, not the
 * page. `closer` is set to a function that closes it. */
export const TranscriptPopover = memo(function TranscriptPopover({
  recapId,
  segments,
  closer,
}: {
  recapId: string
  segments: TranscriptSegment[]
  closer: RefObject<(() => void) | null>
}) {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  useEffect(() => {
    closer.current = () => setOpen(false)
    return () => {
      closer.current = null
    }
  }, [closer])
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="outline" size="icon-sm" className="rounded-full" aria-label={t('recap.toggleTranscript')} title={t('recap.transcript')} aria-pressed={open}>
          <Subtitles />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="transcript-popover w-auto p-0">
        <TranscriptPanel recapId={recapId} segments={segments} />
      </PopoverContent>
    </Popover>
  )
})

/** The highlights' button and popover; opening it refreshes them. */
export function HighlightsPopover({
  open,
  onOpenChange,
  highlights,
  added,
  onAddToNotes,
  finished = false,
}: {
  open: boolean
  onOpenChange: (open: boolean) => void
  highlights: LiveHighlightsResult
  added: Set<string>
  onAddToNotes: (item: HighlightItem) => void
  finished?: boolean
}) {
  const { t } = useI18n()
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        onOpenChange(next)
        if (next) highlights.refresh()
      }}
    >
      <PopoverTrigger asChild>
        <Button variant="outline" size="icon-sm" className="rounded-full" aria-label={t('recap.openHighlights')} title={t('recap.highlights')}>
          <Lightbulb />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-auto p-0">
        <HighlightsTimeline data={highlights} addedIds={added} onAddToNotes={onAddToNotes} finished={finished} />
      </PopoverContent>
    </Popover>
  )
}

/** The key points and the participants' number under the title, when there are any. */
export function RecapKeyFacts({ recap }: { recap: Recap }) {
  const { t } = useI18n()
  const features = recap.event?.key_features ?? []
  const participants = recap.participants_number ?? 0
  if (features.length === 0 && participants <= 0) return null
  return (
    <div className="mt-3 flex items-center gap-2 text-xs">
      {features.length > 0 && (
        <Popover>
          <PopoverTrigger asChild>
            <Button variant="outline" size="sm" className="rounded-full">
              <Info />
              {t('recap.keyPoints')} {features.length}
            </Button>
          </PopoverTrigger>
          <PopoverContent className="w-80">
            {features.map((f, i) => (
              <div key={i} className="mb-2 text-sm">
                <div>
                  <span className="font-medium">{f.label}</span> {f.value}
                </div>
                {f.context && <div className="text-xs text-muted-foreground">{f.context}</div>}
              </div>
            ))}
          </PopoverContent>
        </Popover>
      )}
      {participants > 0 && (
        <span className="inline-flex items-center gap-1 rounded-full border px-2.5 py-1 text-muted-foreground">
          <Users />
          {participants}
        </span>
      )}
    </div>
  )
}
