// The live transcript buckets: the lines shown (state) and the full history behind them (a ref, changed
// in place), with the views of the bucket of no recap and of the whole map.
import { useCallback, useMemo, useRef, useState } from 'react'
import {
  EMPTY_INTERIM,
  addLine,
  clearRecapLines,
  emptyBuckets,
  restoreLines,
  type Buckets,
  type RecapTranscription,
  type TranscriptEntry,
} from './transcripts'

export function useTranscripts() {
  const fullRef = useRef(new Map<string, TranscriptEntry[]>([['', []]]))
  const [shown, setShown] = useState(() => {
    const b = emptyBuckets()
    return { entries: b.entries, interim: b.interim }
  })

  const handleTranscriptionUpdate = useCallback(
    (text: string, isFinal: boolean, timestamp: string, source: 'me' | 'other', recapId: string | null) => {
      console.debug('[transcription_update] received', { text, isFinal, source, timestamp, recapId })
      setShown((s) => {
        const b: Buckets = addLine({ ...s, full: fullRef.current }, text, isFinal, timestamp, source, recapId)
        return { entries: b.entries, interim: b.interim }
      })
    },
    [],
  )
  const restoreTranscription = useCallback((recapId: string, list: TranscriptEntry[]) => {
    if (!recapId || list.length === 0) return
    setShown((s) => {
      const b = restoreLines({ ...s, full: fullRef.current }, recapId, list)
      return { entries: b.entries, interim: b.interim }
    })
  }, [])
  const clearTranscription = useCallback(() => {
    const b = emptyBuckets()
    fullRef.current = b.full
    setShown({ entries: b.entries, interim: b.interim })
  }, [])
  const clearRecapTranscription = useCallback((recapId: string) => {
    setShown((s) => {
      const b = clearRecapLines({ ...s, full: fullRef.current }, recapId)
      return { entries: b.entries, interim: b.interim }
    })
  }, [])

  const liveTranscription = useMemo<RecapTranscription>(
    () => ({
      entries: shown.entries.get('') ?? [],
      latestInterim: shown.interim.get('') ?? EMPTY_INTERIM,
      fullHistoryRef: {
        get current() {
          return fullRef.current.get('') ?? []
        },
        set current(list: TranscriptEntry[]) {
          fullRef.current.set('', list)
        },
      },
    }),
    [shown],
  )
  const fullHistoryByRecapRef = useMemo(
    () => ({
      get current() {
        return fullRef.current
      },
      set current(map: Map<string, TranscriptEntry[]>) {
        fullRef.current = map
      },
    }),
    [],
  )

  return {
    shown,
    liveTranscription,
    fullHistoryByRecapRef,
    handleTranscriptionUpdate,
    restoreTranscription,
    clearTranscription,
    clearRecapTranscription,
  }
}
