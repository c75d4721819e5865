// Dictation into the window's text fields over the cloud's speech socket: one connection at a time, its
// results handed to the field registered last.
import { useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useAuthStatus } from '@/features/auth'
import { organisationKeys } from '@/features/organisations'
import {
  connectDictation,
  dictationBaseUrl,
  micErrorKind,
  micErrorMessage,
  requestDictationMicrophone,
  type DictationConnection,
} from '@/features/voice'
import { useI18n } from '@/i18n/i18n'

export const SAME_FINAL_WINDOW_MS = 1000

export interface DictationConsumer {
  onResult?: (text: string, isFinal: boolean) => void
  onComplete?: (text: string, second: string) => void
  onError?: (message: string) => void
}

function canDictate(): boolean {
  return typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia && typeof AudioContext !== 'undefined'
}

export function useDictation() {
  const { t, locale } = useI18n()
  const { data: auth } = useAuthStatus()
  const client = useQueryClient()
  const base = dictationBaseUrl(auth?.tolmar_chat_url)
  const userId = auth?.user_id ?? ''
  // The organisation as the workspace menu last read it (read at start, not watched).
  const currentOrgId = () => client.getQueryData<{ id?: string } | null>(organisationKeys.active)?.id || userId
  const dictationSupported = canDictate() && !!base && !!userId
  const [dictationListening, setDictationListening] = useState(false)
  const [dictationTranscript, setDictationTranscript] = useState('')
  const consumerRef = useRef<DictationConsumer | null>(null)
  const conn = useRef<DictationConnection | null>(null)
  const starting = useRef(false)
  const stopping = useRef(false)
  const lastFinal = useRef({ text: '', at: 0 })
  const identity = useRef({ base, orgUuid: userId, userId, locale, t })
  identity.current = { base, orgUuid: currentOrgId(), userId, locale, t }

  const endDictation = useCallback(() => {
    stopping.current = false
    starting.current = false
    const c = conn.current
    conn.current = null
    c?.cleanup()
    setDictationListening(false)
  }, [])

  const startDictation = useCallback(async () => {
    if (conn.current || starting.current) return
    const id = identity.current
    const consumer = () => consumerRef.current
    if (!id.base || !id.orgUuid || !id.userId) {
      consumer()?.onError?.(id.t('dictation.unavailable'))
      return
    }
    starting.current = true
    let stream: MediaStream | null = null
    try {
      stream = await requestDictationMicrophone()
      setDictationTranscript('')
      const c = await connectDictation(
        {
          tolmarUrl: id.base,
          orgUuid: id.orgUuid,
          userId: id.userId,
          language: id.locale,
          onDictation: (text) => {
            if (!text) return
            const now = Date.now()
            if (text === lastFinal.current.text && now - lastFinal.current.at < SAME_FINAL_WINDOW_MS) return
            lastFinal.current = { text, at: now }
            setDictationTranscript(text)
            consumer()?.onResult?.(text, true)
            consumer()?.onComplete?.(text, '')
          },
          onInterim: (text) => {
            if (text) consumer()?.onResult?.(text, false)
          },
          onStop: () => endDictation(),
          onError: (err) => {
            console.error('[Dictation] stream error:', err)
            consumer()?.onError?.(err instanceof Error ? err.message : String(err))
          },
          onClose: (ev) => {
            console.log('[Dictation] ws closed', ev.code, ev.reason)
            if (ev.code !== 1000 && ev.code !== 1005) {
              const tr = identity.current.t
              consumer()?.onError?.(
                ev.reason ? tr('dictation.closedWithReason', { code: ev.code, reason: ev.reason }) : tr('dictation.closed', { code: ev.code }),
              )
            }
            endDictation()
          },
        },
        stream,
      )
      if (c.ws.readyState !== WebSocket.OPEN) {
        c.cleanup()
        consumer()?.onError?.(id.t('dictation.closedBeforeStart'))
        starting.current = false
        return
      }
      conn.current = c
      starting.current = false
      setDictationListening(true)
    } catch (err) {
      console.error('[Dictation] start failed:', err)
      for (const track of stream?.getTracks() ?? []) track.stop()
      const kind = micErrorKind(err)
      const message =
        kind !== 'unknown'
          ? micErrorMessage(kind, id.t)
          : (err instanceof Error ? err.message : typeof err === 'string' ? err : '') || id.t('dictation.failed')
      consumer()?.onError?.(message)
      endDictation()
    }
  }, [endDictation])

  const stopDictation = useCallback(() => {
    const c = conn.current
    if (!c || stopping.current) return
    stopping.current = true
    if (c.ws.readyState === WebSocket.OPEN) {
      try {
        c.ws.send(JSON.stringify({ type: 'end_of_speech' }))
      } catch {
        // closing anyway
      }
    }
    endDictation()
  }, [endDictation])

  const toggleDictation = useCallback(() => {
    if (conn.current) stopDictation()
    else void startDictation()
  }, [startDictation, stopDictation])
  const resetDictationTranscript = useCallback(() => setDictationTranscript(''), [])
  const registerDictationConsumer = useCallback((consumer: DictationConsumer) => {
    consumerRef.current = consumer
    return () => {
      if (consumerRef.current === consumer) consumerRef.current = null
    }
  }, [])

  useEffect(() => {
    window.addEventListener('pagehide', endDictation)
    window.addEventListener('beforeunload', endDictation)
    return () => {
      window.removeEventListener('pagehide', endDictation)
      window.removeEventListener('beforeunload', endDictation)
      endDictation()
    }
  }, [endDictation])

  return {
    dictationListening,
    dictationSupported,
    dictationTranscript,
    startDictation,
    stopDictation,
    toggleDictation,
    resetDictationTranscript,
    registerDictationConsumer,
  }
}
