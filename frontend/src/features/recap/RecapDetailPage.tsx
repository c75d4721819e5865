// One recap: its title, notes or synthesis (each saved 800 ms after the last change), the transcript,
// highlights and language, the recovery of an interrupted visit, and the recording bar.
import { ArrowLeft, Info, Lightbulb, Subtitles, Translate, Users } from '@phosphor-icons/react'
import { memo, useCallback, useEffect, useRef, useState, type RefObject } from 'react'
import { useNavigate, useParams } from 'react-router'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { PageScroll } from '@/components/ui/page-frame'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { Spinner } from '@/components/ui/spinner'
import { useMediaActions, useRecapTranscription } from '@/features/media'
import { NoteEditor } from '@/features/note-editor'
import { useI18n } from '@/i18n/i18n'
import { useDelayedSave } from '@/lib/delayedSave'
import { useAutoHeight, useScrollTopOnArrival } from '@/lib/detailPage'
import { ROUTES } from '@/lib/routes'
import { useSettings } from '@/lib/settings'
import { isInProgress, recapApi, type HighlightItem, type TranscriptSegment } from './api'
import {
  getDefaultRecapLanguage,
  getRecapLanguage,
  loadRecapAutosave,
  recapLanguages,
  removeRecapAutosave,
  setDefaultRecapLanguage,
  setRecapLanguage,
  useRecapAutosaveWriter,
} from './autosave'
import { HighlightsTimeline, useLiveHighlights } from './highlights'
import { useActiveCapture, useRecapDetail, useRecapRealtime, useRecapTranscript, useUpdateRecap } from './hooks'
import { RecapBar } from './RecapBar'
import { RecapChat } from './RecapChat'
import { SynthesisText } from './SynthesisText'
import { TranscriptPanel } from './TranscriptPanel'
import './transcript.css'

export { SAVE_DELAY_MS } from '@/lib/delayedSave'

const FIELDS = ['title', 'notes', 'synthesis'] as const

/** The notes with one highlight added as a bullet line. */
export function appendHighlight(notes: string, text: string): string {
  const line = `- ${text.trim()}`
  if (!notes) return `${line}\n`
  if (notes.endsWith('\n')) return `${notes}${line}\n`
  return `${notes}\n${line}\n`
}

const NO_SEGMENTS: TranscriptSegment[] = []

/** The transcript's button and popover. Its open state is its own: opening it renders only this, not the
 * page. `closer` is set to a function that closes it. */
const TranscriptPopover = memo(function TranscriptPopover({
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

export default function RecapDetailPage() {
  const { id = '' } = useParams<{ id: string }>()
  const { t } = useI18n()
  const navigate = useNavigate()
  const detail = useRecapDetail(id)
  useRecapRealtime(id)
  const update = useUpdateRecap(id)
  const capture = useActiveCapture(id)
  const settings = useSettings()
  const { clearRecapTranscription, restoreTranscription } = useMediaActions()
  const { entries } = useRecapTranscription(id)
  const recap = detail.data

  const { texts, change, latest } = useDelayedSave(
    id,
    FIELDS,
    recap && { title: recap.title ?? '', notes: recap.notes ?? '', synthesis: recap.synthesis ?? '' },
    (field, value) => update.mutateAsync(field === 'title' ? { title: value.trim() || 'Untitled' } : { [field]: value }),
  )
  const [highlightsOpen, setHighlightsOpen] = useState(false)
  const [added, setAdded] = useState<Set<string>>(() => new Set())
  const [restoredFor, setRestoredFor] = useState<string | null>(null)
  const [retrying, setRetrying] = useState(false)
  const settingsLanguage = (settings.data as { language?: string } | undefined)?.language ?? null
  const [language, setLanguage] = useState(() => getRecapLanguage(id) ?? getDefaultRecapLanguage(settingsLanguage))
  const titleRef = useRef<HTMLTextAreaElement>(null)
  const scrollRef = useRef<HTMLDivElement>(null)

  // A new recap: everything of the previous one forgotten.
  const [shownId, setShownId] = useState(id)
  if (shownId !== id) {
    setShownId(id)
    setAdded(new Set())
    setHighlightsOpen(false)
  }
  useEffect(() => {
    setLanguage(getRecapLanguage(id) ?? getDefaultRecapLanguage(settingsLanguage))
  }, [id, settingsLanguage])

  const recording = capture.active
  const finished = !!recap?.synthesis
  const processing = isInProgress(recap?.status)
  const liveRecap = recap?.type === 'wyk-live' && !finished

  // This recap's live captions start from empty on opening and when its recording is first seen; the
  // lines of a recording under way for another recap stay.
  useEffect(() => {
    clearRecapTranscription(id)
  }, [id, clearRecapTranscription])
  const wasRecording = useRef(recording)
  useEffect(() => {
    if (recording && !wasRecording.current) clearRecapTranscription(id)
    wasRecording.current = recording
  }, [recording, id, clearRecapTranscription])

  useEffect(() => {
    if (!recap) return
    if (finished) {
      removeRecapAutosave(id)
      if (restoredFor === id) setRestoredFor(null)
      return
    }
    if (recording || restoredFor === id) return
    const saved = loadRecapAutosave(id)
    if (saved && saved.transcript.length > 0) {
      restoreTranscription(id, saved.transcript)
      setRestoredFor(id)
    }
  }, [recap, id, finished, recording, restoredFor, restoreTranscription])

  useRecapAutosaveWriter(id, { active: recording, language, title: recap?.title ?? null })
  const highlights = useLiveHighlights(id, { active: recording, paused: capture.paused })

  useScrollTopOnArrival(scrollRef, id)
  useAutoHeight(titleRef, [texts.title, recap])

  const transcript = useRecapTranscript(id, { enabled: finished })

  const chooseLanguage = (code: string) => {
    setLanguage(code)
    setRecapLanguage(id, code)
    setDefaultRecapLanguage(code)
  }

  const addToNotes = (item: HighlightItem) => {
    change('notes', appendHighlight(latest.current.notes || texts.notes, item.text))
    setAdded((s) => new Set(s).add(item.id))
  }

  const retry = async () => {
    setRetrying(true)
    try {
      const saved = loadRecapAutosave(id)
      if (saved?.filePath) {
        await recapApi.uploadRecap({ recapId: id, filePath: saved.filePath, language })
        await recapApi.synthesizeRecap({ recapId: id, language })
      } else {
        await recapApi.retryRecap(id, { language })
      }
      toast(t('recap.retryingToast'))
      void detail.refetch()
    } catch (err) {
      toast.error(t('recap.retryFailed'), { description: err instanceof Error ? err.message : String(err) })
    } finally {
      setRetrying(false)
    }
  }

  const transcriptCloser = useRef<(() => void) | null>(null)
  const closeTranscript = useCallback(() => transcriptCloser.current?.(), [])
  const features = recap?.event?.key_features ?? []
  const participants = recap?.participants_number ?? 0
  const showRestore = restoredFor === id && !recording && !finished && !processing

  return (
    <PageScroll ref={scrollRef} className="relative pb-40">
      <Button variant="outline" size="icon-sm" className="absolute top-4 left-4 rounded-full" onClick={() => navigate(ROUTES.recap)}>
        <ArrowLeft />
        <span className="sr-only">{t('recap.back')}</span>
      </Button>
      <div className="mx-auto w-full max-w-[896px] px-12 pt-14">
        {showRestore && (
          <div className="mb-6 flex items-center gap-3 rounded-lg border border-amber-500/30 bg-amber-500/10 px-4 py-3 text-sm" data-testid="restore-banner">
            <span className="flex-1">{t('recap.restored')}</span>
            <Button size="sm" variant="outline" disabled={retrying} onClick={() => void retry()}>
              {retrying ? t('recap.retrying') : t('recap.retryProcessing')}
            </Button>
          </div>
        )}
        {!recap && detail.isError && <div className="py-20 text-center text-sm text-muted-foreground">{t('recap.failedToLoad')}</div>}
        {!recap && !detail.isError && (
          <div className="flex justify-center py-20">
            <Spinner size="md" />
          </div>
        )}
        {recap && (
          <>
            <div className="flex items-start gap-3">
              <textarea
                ref={titleRef}
                rows={1}
                value={texts.title}
                placeholder={t('recap.titlePlaceholder')}
                aria-label={t('recap.titlePlaceholder')}
                spellCheck={false}
                onChange={(e) => change('title', e.target.value.replace(/\r?\n/g, ''))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') e.preventDefault()
                }}
                className="min-w-0 flex-1 resize-none overflow-hidden bg-transparent text-4xl font-semibold tracking-tight outline-none placeholder:text-muted-foreground/50"
              />
              <div className="flex shrink-0 items-center gap-1 pt-2">
                {(liveRecap || finished || entries.length > 0) && (
                  // a new recap starts with it closed
                  <TranscriptPopover key={id} recapId={id} segments={finished ? (transcript.data ?? NO_SEGMENTS) : NO_SEGMENTS} closer={transcriptCloser} />
                )}
                {(liveRecap || finished) && (
                  <Popover
                    open={highlightsOpen}
                    onOpenChange={(open) => {
                      setHighlightsOpen(open)
                      if (open) highlights.refresh()
                    }}
                  >
                    <PopoverTrigger asChild>
                      <Button variant="outline" size="icon-sm" className="rounded-full" aria-label={t('recap.openHighlights')} title={t('recap.highlights')}>
                        <Lightbulb />
                      </Button>
                    </PopoverTrigger>
                    <PopoverContent align="end" className="w-auto p-0">
                      <HighlightsTimeline data={highlights} addedIds={added} onAddToNotes={addToNotes} />
                    </PopoverContent>
                  </Popover>
                )}
                {!finished && (
                  <DropdownMenu>
                    <DropdownMenuTrigger asChild>
                      <Button variant="outline" size="sm" className="rounded-full" aria-label={t('recap.language')} title={t('recap.language')}>
                        <Translate />
                        {language.toUpperCase()}
                      </Button>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="end">
                      <DropdownMenuLabel>{t('recap.language')}</DropdownMenuLabel>
                      {recapLanguages.map((l) => (
                        <DropdownMenuItem key={l.code} onSelect={() => chooseLanguage(l.code)}>
                          {l.label}
                          {l.code === language && <span className="ml-auto">✓</span>}
                        </DropdownMenuItem>
                      ))}
                    </DropdownMenuContent>
                  </DropdownMenu>
                )}
              </div>
            </div>
            {(features.length > 0 || participants > 0) && (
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
            )}
            <div className="mt-8">
              {finished && !recording ? (
                <SynthesisText id={id} value={texts.synthesis} onChange={(md) => change('synthesis', md)} placeholder={t('recap.synthesisPlaceholder')} />
              ) : (
                <>
                  <h2 className="mb-2 text-sm font-semibold text-muted-foreground">{t('recap.notes')}</h2>
                  <NoteEditor key={`n-${id}`} value={texts.notes} onChange={(md) => change('notes', md)} placeholder={t('recap.notesPlaceholder')} autoFocus />
                </>
              )}
            </div>
          </>
        )}
      </div>
      {recap && (
        <RecapBar
          recap={recap}
          capture={capture}
          language={language}
          onCloseTranscript={closeTranscript}
          chat={<RecapChat recap={recap} recording={recording} onCloseTranscript={closeTranscript} />}
        />
      )}
    </PageScroll>
  )
}
