import { act, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { DictationConsumer } from './MediaProvider'
import { DictationOverlay, dictatedText, overlayText, useComposerDictation } from './composerDictation'

const provider = vi.hoisted(() => ({
  consumer: null as DictationConsumer | null,
  listening: false,
  setListening: null as ((v: boolean) => void) | null,
  stops: 0,
}))

vi.mock('./MediaProvider', async () => {
  const react = await import('react')
  return {
    useDictationInput: (options: DictationConsumer) => {
      const [listening, setListening] = react.useState(false)
      provider.consumer = options
      provider.listening = listening
      provider.setListening = setListening
      return {
        isListening: listening,
        isSupported: true,
        transcript: '',
        interimTranscript: '',
        startListening: () => setListening(true),
        stopListening: () => {
          provider.stops++
          setListening(false)
        },
        toggleListening: () => setListening((v) => !v),
        resetTranscript: () => {},
      }
    },
  }
})

describe('dictated text', () => {
  it.each([
    ['', 'hello world', 'hello world'],
    ['Dear team', 'the meeting moves', 'Dear team the meeting moves'],
    ['Dear team ', 'the meeting', 'Dear team the meeting'],
    ['Dear team', '', 'Dear team'],
  ])('base %j with result %j gives %j', (base, result, out) => {
    expect(dictatedText(base, result)).toBe(out)
  })

  it.each([
    ['', null],
    ['short', 'short'],
    ['x'.repeat(160), 'x'.repeat(160)],
    ['a' + 'x'.repeat(160), '…' + 'x'.repeat(160)],
  ])('the overlay shows %j as %j', (text, shown) => {
    expect(overlayText(text)).toBe(shown)
  })
})

function Box({ initial }: { initial: string }) {
  const [text, setText] = useState(initial)
  const d = useComposerDictation(() => text, setText)
  return (
    <>
      <textarea data-testid="box" value={text} onChange={(e) => setText(e.target.value)} />
      <button data-testid="toggle" onClick={d.toggle} />
      <DictationOverlay dictation={d} text={text} />
    </>
  )
}

describe('dictation into a message box', () => {
  beforeEach(() => {
    provider.stops = 0
  })

  it('interim results follow the text from the start, finals extend it; Escape restores the start', () => {
    render(<Box initial="Note:" />)
    fireEvent.click(screen.getByTestId('toggle'))
    expect(screen.getByTestId('dictation-overlay-text').textContent).toBe('Note:')
    act(() => provider.consumer!.onResult!('buy', false))
    expect(screen.getByTestId<HTMLTextAreaElement>('box').value).toBe('Note: buy')
    act(() => provider.consumer!.onResult!('buy milk', true))
    act(() => provider.consumer!.onResult!('and eggs', false))
    expect(screen.getByTestId<HTMLTextAreaElement>('box').value).toBe('Note: buy milk and eggs')
    fireEvent.keyDown(window, { key: 'Escape' })
    expect(screen.getByTestId<HTMLTextAreaElement>('box').value).toBe('Note:')
    expect(screen.queryByTestId('dictation-overlay')).toBeNull()
  })

  it('Enter validates: listening stops, the text stays and no other key handler sees the Enter', () => {
    const outer = vi.fn()
    window.addEventListener('keydown', outer)
    render(<Box initial="" />)
    fireEvent.click(screen.getByTestId('toggle'))
    act(() => provider.consumer!.onResult!('hello there', true))
    fireEvent.keyDown(window, { key: 'Enter' })
    window.removeEventListener('keydown', outer)
    expect(outer).not.toHaveBeenCalled()
    expect(provider.stops).toBe(1)
    expect(screen.getByTestId<HTMLTextAreaElement>('box').value).toBe('hello there')
  })

  it('the dictation key toggles listening', () => {
    render(<Box initial="" />)
    fireEvent.keyDown(window, { code: 'KeyM', ctrlKey: true, shiftKey: true })
    expect(screen.getByTestId('dictation-overlay')).toBeTruthy()
    fireEvent.keyDown(window, { code: 'KeyM', ctrlKey: true, shiftKey: true })
    expect(screen.queryByTestId('dictation-overlay')).toBeNull()
  })
})
