import { QueryClientProvider } from '@tanstack/react-query'
import { render } from '@testing-library/react'
import type { ReactNode } from 'react'
import { createQueryClient } from '@/lib/queryClient'

/** Renders inside a fresh query cache without retries. */
export function renderWithQuery(ui: ReactNode) {
  const client = createQueryClient()
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retry: false } })
  return { client, ...render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>) }
}

/** A controllable matchMedia for the dark-scheme query. */
export function mockColorScheme(dark: boolean) {
  const listeners = new Set<() => void>()
  const mq = {
    get matches() {
      return dark
    },
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  }
  window.matchMedia = (() => mq) as unknown as typeof window.matchMedia
  return {
    set(next: boolean) {
      dark = next
      for (const cb of listeners) cb()
    },
    listeners,
  }
}
