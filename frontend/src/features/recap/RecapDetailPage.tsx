// One recap: its title, notes or synthesis (each saved 800 ms after the last change), the transcript,
// highlights and language, the recovery of an interrupted visit, and the recording bar.
import { ArrowLeft } from '@phosphor-icons/react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useNavigate, useParams } from 'react-router'
import { Button } from '@/components/ui/button'
import { PageScroll } from '@/components/ui/page-frame'
import { Spinner } from '@/components/ui/spinner'
import { useMediaActions, useRecapTranscription } from '@/features/media'
import { NoteEditor } from '@/features/note-editor'
import { useI18n } from '@/i18n/i18n'
import { useDelayedSave } from '@/lib/delayedSave'
import { useAutoHeight, useScrollTopOnArrival } from '@/lib/detailPage'
import { ROUTES } from '@/lib/routes'
import { isInProgress, type HighlightItem, type TranscriptEntry, type TranscriptSegment } from './api'
import {
  getRecapLanguage,
  loadRecapAutosave,
  mergeTranscripts,
  setDefaultRecapLanguage,
  setRecapLanguage,
  useRecapAutosaveWriter,
} from './autosave'
import { useDiscardUntouchedRecap } from './draft'
import { useLiveHighlights } from './highlights'
import { useActiveCapture, useRecapDetail, useRecapRealtime, useRecapTranscript, useUpdateRecap } from './hooks'
import { RecapBar } from './RecapBar'
import { RecapChat } from './RecapChat'
import { LanguageMenu, useDefaultRecapLanguage } from './LanguageMenu'
import { HighlightsPopover, RecapKeyFacts, TranscriptPopover } from './RecapDetailHeader'
import { SynthesisText } from './SynthesisText'
import { useRecapRecovery } from './useRecapRecovery'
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

/** Shown when an interrupted recording's transcript was put back: offers to process it again. */
function RestoreBanner({ retrying, onRetry }: { retrying: boolean; onRetry: () => void }) {
  const { t } = useI18n()
  return (
    <div className="mb-6 flex items-center gap-3 rounded-lg border border-amber-500/30 bg-amber-500/10 px-4 py-3 text-sm" data-testid="restore-banner">
      <span className="flex-1">{t('recap.restored')}</span>
      <Button size="sm" variant="outline" disabled={retrying} onClick={onRetry}>
        {retrying ? t('recap.retrying') : t('recap.retryProcessing')}
      </Button>
    </div>
  )
}

/** The recap's language: its own, else the default; a choice becomes the default for the next ones. */
function useRecapLanguage(id: string): [string, (code: string) => void] {
  const fallback = useDefaultRecapLanguage()
  const [language, setLanguage] = useState(() => getRecapLanguage(id) ?? fallback)
  useEffect(() => {
    setLanguage(getRecapLanguage(id) ?? fallback)
  }, [id, fallback])
  const choose = (code: string) => {
    setLanguage(code)
    setRecapLanguage(id, code)
    setDefaultRecapLanguage(code)
  }
  return [language, choose]
}

/**
 * This recap's live captions start, on opening and when its recording is first seen, from what the
 * recording saved so far (a page re-opened or reloaded mid-recording), else from empty; the lines of a
 * recording under way for another recap stay.
 */
function useRecapLiveLines(id: string, recording: boolean, fullHistoryRef: { current: TranscriptEntry[] }) {
  const { clearRecapTranscription, restoreTranscription } = useMediaActions()
  const startLines = useCallback(() => {
    const saved = loadRecapAutosave(id)
    if (saved?.status === 'recording' && saved.transcript.length > 0) restoreTranscription(id, mergeTranscripts(saved.transcript, fullHistoryRef.current))
    else clearRecapTranscription(id)
  }, [id, clearRecapTranscription, restoreTranscription, fullHistoryRef])
  useEffect(() => {
    startLines()
  }, [startLines])
  const wasRecording = useRef(recording)
  useEffect(() => {
    if (recording && !wasRecording.current) startLines()
    wasRecording.current = recording
  }, [recording, startLines])
}

export default function RecapDetailPage() {
  const { id = '' } = useParams<{ id: string }>()
  const { t } = useI18n()
  const navigate = useNavigate()
  const detail = useRecapDetail(id)
  useRecapRealtime(id)
  const update = useUpdateRecap(id)
  const capture = useActiveCapture(id)
  const { entries, fullHistoryRef } = useRecapTranscription(id)
  const recap = detail.data

  const { texts, change, latest } = useDelayedSave(
    id,
    FIELDS,
    recap && { title: recap.title ?? '', notes: recap.notes ?? '', synthesis: recap.synthesis ?? '' },
    (field, value) => update.mutateAsync(field === 'title' ? { title: value.trim() || t('recap.untitled') } : { [field]: value }),
  )
  const [highlightsOpen, setHighlightsOpen] = useState(false)
  const [added, setAdded] = useState<Set<string>>(() => new Set())
  const [language, chooseLanguage] = useRecapLanguage(id)
  const titleRef = useRef<HTMLTextAreaElement>(null)
  const scrollRef = useRef<HTMLDivElement>(null)

  // A new recap: everything of the previous one forgotten.
  const [shownId, setShownId] = useState(id)
  if (shownId !== id) {
    setShownId(id)
    setAdded(new Set())
    setHighlightsOpen(false)
  }

  const recording = capture.active
  const finished = !!recap?.synthesis
  const processing = isInProgress(recap?.status)
  const liveRecap = recap?.type === 'wyk-live' && !finished

  useRecapLiveLines(id, recording, fullHistoryRef)

  const recovery = useRecapRecovery(id, { recap, recording, finished, language, refetch: detail.refetch })

  useRecapAutosaveWriter(id, { active: recording, language, title: recap?.title ?? null })
  useDiscardUntouchedRecap(id, () => !recording && FIELDS.every((f) => !texts[f].trim() && !latest.current[f].trim()))
  const highlights = useLiveHighlights(id, { active: recording, paused: capture.paused })

  useScrollTopOnArrival(scrollRef, id)
  useAutoHeight(titleRef, [texts.title, recap])

  const transcript = useRecapTranscript(id, { enabled: finished })

  const addToNotes = (item: HighlightItem) => {
    change('notes', appendHighlight(latest.current.notes || texts.notes, item.text))
    setAdded((s) => new Set(s).add(item.id))
  }

  const transcriptCloser = useRef<(() => void) | null>(null)
  const closeTranscript = useCallback(() => transcriptCloser.current?.(), [])
  const showRestore = recovery.restored && !recording && !finished && !processing

  return (
    <PageScroll ref={scrollRef} className="relative pb-40">
      <Button variant="outline" size="icon-sm" className="absolute top-4 left-4 rounded-full" onClick={() => navigate(ROUTES.recap)}>
        <ArrowLeft />
        <span className="sr-only">{t('recap.back')}</span>
      </Button>
      <div className="mx-auto w-full max-w-[896px] px-12 pt-14">
        {showRestore && <RestoreBanner retrying={recovery.retrying} onRetry={() => void recovery.retry()} />}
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
                  <HighlightsPopover open={highlightsOpen} onOpenChange={setHighlightsOpen} highlights={highlights} added={added} onAddToNotes={addToNotes} finished={finished} />
                )}
                {!finished && <LanguageMenu language={language} onChoose={chooseLanguage} />}
              </div>
            </div>
            <RecapKeyFacts recap={recap} />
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
