import { act, render } from '@testing-library/react'
import { useLayoutEffect } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { BarRuntime, EngineProps } from './barRuntime'
import { ENGINE_AFTER_MS, useBarRuntime } from './engine'

/** A chat runtime that records what the bar asks of it, published as the real engine does. */
function recordingEngine(calls: string[]) {
  const runtime: BarRuntime = {
    sendMessage: (text) => calls.push(`send ${text}`),
    handleNewChat: () => calls.push('new chat'),
    stopGeneration: () => calls.push('stop'),
    selectConversation: (id) => calls.push(`select ${id}`),
    isLoading: false,
    messages: [],
    conversations: [],
    dictation: {
      isListening: false,
      isSupported: true,
      transcript: '',
      interimTranscript: '',
      startListening: () => calls.push('listen'),
      stopListening: () => {},
      toggleListening: () => {},
      resetTranscript: () => {},
    },
  }
  return function Engine({ onRuntime }: EngineProps) {
    useLayoutEffect(() => onRuntime(runtime), [onRuntime])
    return null
  }
}

/** The hook in a bar-like host that renders the engine once loaded; `bar.current` is its latest value. */
function host(load: () => Promise<{ default: (props: EngineProps) => null }>) {
  const bar: { current: ReturnType<typeof useBarRuntime> | null } = { current: null }
  function Host() {
    const value = useBarRuntime({}, load)
    bar.current = value
    const { Engine, onRuntime, consumerRef } = value
    return Engine ? <Engine onRuntime={onRuntime} dictation={consumerRef} /> : null
  }
  render(<Host />)
  return bar
}

const flush = () => act(async () => {})

afterEach(() => vi.useRealTimers())

describe('the bar before and after its chat runtime has loaded', () => {
  it('keeps what the bar asked before the runtime loaded and runs it in order once it is there', async () => {
    const calls: string[] = []
    let resolve!: (module: { default: (props: EngineProps) => null }) => void
    const load = vi.fn(() => new Promise<{ default: (props: EngineProps) => null }>((r) => (resolve = r)))
    const bar = host(load)

    expect(bar.current!.runtime.isLoading).toBe(false)
    expect(bar.current!.runtime.dictation.isSupported).toBe(false)
    act(() => {
      bar.current!.runtime.handleNewChat()
      bar.current!.runtime.sendMessage('first')
      bar.current!.whenLive((r) => r.dictation.isSupported && r.dictation.startListening())
    })
    // the first use starts the load at once, without waiting for the timer
    expect(load).toHaveBeenCalledTimes(1)
    expect(calls).toEqual([])

    await act(async () => resolve({ default: recordingEngine(calls) }))
    expect(calls).toEqual(['new chat', 'send first', 'listen'])
    expect(bar.current!.runtime.dictation.isSupported).toBe(true)
    act(() => bar.current!.runtime.sendMessage('second'))
    expect(calls).toEqual(['new chat', 'send first', 'listen', 'send second'])
    expect(load).toHaveBeenCalledTimes(1)
  })

  it('tries a failed load again with the next use and loses nothing asked in between', async () => {
    const calls: string[] = []
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const load = vi
      .fn<() => Promise<{ default: (props: EngineProps) => null }>>()
      .mockRejectedValueOnce(new Error('chunk gone'))
      .mockResolvedValue({ default: recordingEngine(calls) })
    const bar = host(load)

    act(() => bar.current!.runtime.sendMessage('one'))
    await flush()
    expect(error).toHaveBeenCalled()
    expect(calls).toEqual([])

    act(() => bar.current!.runtime.selectConversation('c1'))
    await flush()
    expect(load).toHaveBeenCalledTimes(2)
    expect(calls).toEqual(['send one', 'select c1'])
    error.mockRestore()
  })

  it('loads the runtime shortly after the first paint when nothing uses it', async () => {
    vi.useFakeTimers()
    const calls: string[] = []
    const load = vi.fn(async () => ({ default: recordingEngine(calls) }))
    const bar = host(load)
    expect(load).not.toHaveBeenCalled()
    await act(async () => vi.advanceTimersByTimeAsync(ENGINE_AFTER_MS))
    expect(load).toHaveBeenCalledTimes(1)
    expect(bar.current!.runtime.dictation.isSupported).toBe(true)
    expect(calls).toEqual([])
  })
})
