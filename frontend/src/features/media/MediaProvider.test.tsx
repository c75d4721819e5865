import { act, renderHook, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { cloudHandlers } from '@/test/cloud'
import { renderHookWithApp } from '@/test/render'
import { server } from '@/test/server'
import { MediaProvider, useMedia, useMediaActions, useMediaState, useRecapTranscription } from './MediaProvider'
import { addLine, emptyBuckets, updateHealth, initialHealth } from './transcripts'

describe('transcript buckets', () => {
  it('a final line clears only its own source interim in its own recap', () => {
    let b = emptyBuckets()
    b = addLine(b, 'me typing', false, 't0', 'me', 'r1')
    b = addLine(b, 'they talk', false, 't0', 'other', 'r1')
    b = addLine(b, 'elsewhere', false, 't0', 'me', 'r2')
    b = addLine(b, 'me done', true, 't1', 'me', 'r1')
    expect(b.interim.get('r1')).toEqual({ me: '', other: 'they talk' })
    expect(b.interim.get('r2')).toEqual({ me: 'elsewhere', other: '' })
    expect(b.entries.get('r1')).toEqual([{ text: 'me done', timestamp: 't1', source: 'me' }])
  })

  it('the 51st final drops the oldest shown entry while the full history keeps all', () => {
    let b = emptyBuckets()
    for (let i = 0; i < 51; i++) b = addLine(b, `line ${i}`, true, `t${i}`, 'other', 'r')
    expect(b.entries.get('r')).toHaveLength(50)
    expect(b.entries.get('r')![0].text).toBe('line 1')
    expect(b.full.get('r')).toHaveLength(51)
  })

  it('lines keep the order in which they were said, not the order their utterances ended', () => {
    let b = emptyBuckets()
    // the other side's long sentence began first and ends after the user's short reply
    b = addLine(b, 'yes', true, '2024-05-01T10:00:03.000Z', 'me', 'r')
    b = addLine(b, 'the budget is late again', true, '2024-05-01T10:00:01.000Z', 'other', 'r')
    b = addLine(b, 'why', true, '2024-05-01T10:00:05.000Z', 'me', 'r')
    const said = ['the budget is late again', 'yes', 'why']
    expect(b.entries.get('r')!.map((e) => e.text)).toEqual(said)
    expect(b.full.get('r')!.map((e) => e.text)).toEqual(said)
  })

  it('texts keep their last 5000 characters', () => {
    const long = 'a'.repeat(100) + 'b'.repeat(5000)
    const b = addLine(emptyBuckets(), long, false, 't', 'me', null)
    expect(b.interim.get('')!.me).toBe('b'.repeat(5000))
  })

  it('health: "ok" clears recoverable, another stream state keeps it', () => {
    let h = updateHealth(initialHealth(), 'mic', 'capture', 'device_lost', 'gone', true, 1)
    expect(h.mic).toEqual({ capture: 'device_lost', stream: 'ok', detail: 'gone', ts: 1, recoverable: true })
    expect(updateHealth(h, 'mic', 'stream', 'reconnecting', null).mic.recoverable).toBe(true)
    h = updateHealth(h, 'mic', 'stream', 'ok', null)
    expect(h.mic.recoverable).toBe(false)
    expect(h.system).toEqual(initialHealth().system)
  })
})

describe('MediaProvider', () => {
  beforeEach(() => server.use(...cloudHandlers()))
  const inProvider = { frame: MediaProvider, locale: 'keys' } as const

  it('the hooks refuse to run outside the provider', () => {
    expect(() => renderHook(() => useMediaState())).toThrow('useMediaState must be used within MediaProvider')
    expect(() => renderHook(() => useMediaActions())).toThrow('useMediaActions must be used within MediaProvider')
  })

  it('routes lines to their buckets; restore with an empty list changes nothing; clear leaves the empty bucket', async () => {
    const { result } = renderHookWithApp(() => ({ m: useMedia(), r: useRecapTranscription('r1') }), inProvider)
    act(() => {
      result.current.m.handleTranscriptionUpdate('no recap', true, 't', 'me', null)
      result.current.m.handleTranscriptionUpdate('in r1', true, 't', 'other', 'r1')
    })
    expect(result.current.m.liveTranscription.entries.map((e) => e.text)).toEqual(['no recap'])
    expect(result.current.r.entries.map((e) => e.text)).toEqual(['in r1'])
    const holder = result.current.r.fullHistoryRef
    act(() => result.current.m.restoreTranscription('r1', []))
    expect(result.current.r.entries).toHaveLength(1)
    act(() => result.current.m.restoreTranscription('r1', [{ text: 'old', timestamp: 't', source: 'me' }]))
    expect(result.current.r.entries.map((e) => e.text)).toEqual(['old'])
    expect(result.current.r.fullHistoryRef).toBe(holder)
    act(() => result.current.m.clearTranscription())
    expect(result.current.r.entries).toEqual([])
    expect(result.current.m.liveTranscription.entries).toEqual([])
    expect(result.current.m.entriesByRecap.size).toBe(1)
  })

  it('stopSpeaking with nothing playing still reports the end on an open socket and unmutes', async () => {
    const { result } = renderHookWithApp(() => useMedia(), inProvider)
    const sent: string[] = []
    act(() => {
      result.current.wsRefStore.current = { current: { readyState: 1, send: (m: string) => sent.push(m) } }
      result.current.setIsSpeaking(true)
    })
    act(() => result.current.stopSpeaking())
    await waitFor(() => expect(result.current.isSpeaking).toBe(false))
    expect(sent).toEqual([JSON.stringify({ type: 'audio_playback_ended' })])
    result.current.wsRefStore.current = { current: { readyState: 3, send: () => sent.push('closed') } }
    act(() => result.current.stopSpeaking())
    expect(sent).toHaveLength(1)
  })
})
