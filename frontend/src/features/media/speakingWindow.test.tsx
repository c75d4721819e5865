import { act } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { cloudHandlers } from '@/test/cloud'
import { installFakeShell } from '@/test/fakeShell'
import { renderHookWithApp } from '@/test/render'
import { server } from '@/test/server'
import { MediaProvider, useMediaState } from './MediaProvider'
import { SPEAKING_WINDOW_KEY } from './speakingWindow'
import { useMediaSocket } from './useMediaSocket'

// One window's page: its provider fed by its /ws socket, which records what the page sends back.
function openWindow(label: string | null) {
  if (label) installFakeShell({}, label)
  else delete window.__WYK__
  const sent: string[] = []
  const socket = { current: { readyState: 1, send: (m: string) => sent.push(m) } }
  const view = renderHookWithApp(() => ({ socket: useMediaSocket(socket), state: useMediaState() }), {
    frame: MediaProvider,
    locale: 'keys',
  })
  // A streamed answer as the socket hands it over; this page has no media source, so a stream it plays
  // ends as soon as it is announced.
  const speak = (id: string) =>
    act(() => {
      view.result.current.socket.onAudioStreamStart(id)
      view.result.current.socket.onAudioStreamChunk(id, 'AAAA')
      view.result.current.socket.onAudioStreamEnd(id, 1000)
    })
  const reports = () => sent.filter((m) => m.includes('audio_playback_ended')).length
  return { ...view, speak, reports }
}

describe('the window that speaks a streamed answer', () => {
  beforeEach(() => {
    server.use(...cloudHandlers())
    localStorage.clear()
  })
  afterEach(() => {
    delete window.__WYK__
  })

  it.each([
    // this window, the window the user last acted in, whether this window plays
    ['main', null, true],
    ['quick-chat', null, false],
    ['main', 'quick-chat', false],
    ['quick-chat', 'quick-chat', true],
    ['main', 'main', true],
    ['quick-chat', 'main', false],
    ['main', 'chat-cards', true], // a window without a player on record: the main window plays
    ['quick-chat', 'chat-cards', false],
    [null, 'quick-chat', true], // outside the shell: the one page plays
  ])('%s with %s on record plays: %s', (label, last, plays) => {
    if (last) localStorage.setItem(SPEAKING_WINDOW_KEY, last)
    const w = openWindow(label)
    w.speak('s1')
    expect(w.reports()).toBe(plays ? 1 : 0)
    w.unmount()
  })

  it('a press or a key moves the answer to the window it happened in; the other drops the whole stream', () => {
    const quick = openWindow('quick-chat')
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    })
    expect(localStorage.getItem(SPEAKING_WINDOW_KEY)).toBe('quick-chat')
    quick.speak('s1')
    expect(quick.reports()).toBe(1)
    quick.unmount()

    const main = openWindow('main')
    main.speak('s2')
    expect(main.reports()).toBe(0)
    expect(main.result.current.state.isSpeaking).toBe(false)
    act(() => {
      window.dispatchEvent(new Event('pointerdown'))
    })
    main.speak('s3')
    expect(main.reports()).toBe(1)
    main.unmount()
    // unmounted pages stop following presses
    installFakeShell({}, 'quick-chat')
    act(() => {
      window.dispatchEvent(new Event('pointerdown'))
    })
    expect(localStorage.getItem(SPEAKING_WINDOW_KEY)).toBe('main')
  })
})
