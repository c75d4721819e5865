import { act, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { dictionaries } from '@/i18n/i18n'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers } from '@/test/cloud'
import { server } from '@/test/server'
import QuickChat from './quickChat'

// The window's texts arrive when the test says.
const texts = vi.hoisted(() => ({ arrive: () => {} }))
vi.mock('@/i18n/i18n', async (importOriginal) => {
  const actual = await importOriginal<typeof import('@/i18n/i18n')>()
  return { ...actual, loadAllTexts: () => new Promise<void>((resolve) => (texts.arrive = resolve)) }
})

const saved = { ...dictionaries }
beforeEach(() => {
  resetBackendClientForTests()
  delete dictionaries.en
  delete dictionaries.fr
})
afterEach(() => Object.assign(dictionaries, saved))

const gate = (container: HTMLElement) => container.querySelector<HTMLElement>('[data-texts]')!

describe('the quick-chat window before its texts have loaded', () => {
  it('paints the bar at once, without waiting for the texts', async () => {
    server.use(...cloudHandlers())
    const { container } = render(<QuickChat />)
    expect(await screen.findByTestId('quick-chat-input')).toBeInTheDocument()
    expect(gate(container).dataset.texts).toBe('loading')
    expect(gate(container).style.opacity).toBe('')
  })

  it('keeps any other screen transparent until the texts are there, so no text key shows', async () => {
    server.use(...cloudHandlers({ status: { authenticated: false } }))
    const { container } = render(<QuickChat />)
    expect(await screen.findByTestId('sign-in-screen')).toBeInTheDocument()
    expect(gate(container).style.opacity).toBe('0')
    await act(async () => {
      Object.assign(dictionaries, saved)
      texts.arrive()
    })
    await waitFor(() => expect(gate(container).style.opacity).toBe(''))
    expect(screen.getByTestId('sign-in-screen')).not.toHaveTextContent('auth.')
  })
})
