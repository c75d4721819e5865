// The app's providers around a component under test: the query cache, the texts, a router where asked,
// the tooltips and the toaster, as the windows provide them.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import { render, renderHook } from '@testing-library/react'
import type { ComponentType, ReactNode } from 'react'
import { MemoryRouter } from 'react-router'
import { AppToaster } from '@/components/ui/toaster'
import { TooltipProvider } from '@/components/ui/tooltip'
import { I18nProvider, type Locale } from '@/i18n/i18n'
import { createQueryClient } from '@/lib/queryClient'

/** The app's query cache, without retries. */
export function testQueryClient(): QueryClient {
  const client = createQueryClient()
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retry: false } })
  return client
}

export interface AppOptions {
  /** The language shown (English by default); 'keys' leaves the texts out, so each shows as its key. */
  locale?: Locale | 'keys'
  /** A cache the test prepares or reads; a fresh `testQueryClient()` otherwise. */
  client?: QueryClient
  /** The address of a memory router around everything; no router without it. */
  route?: string
  /** Providers of the window's frame, between the app's and the component (e.g. `ShellFrame`). */
  frame?: ComponentType<{ children: ReactNode }>
  /** The window's toaster beside the component; on unless false. */
  toaster?: boolean
}

function appWrapper({ locale = 'en', client, route, frame: Frame, toaster = true }: AppOptions & { client: QueryClient }) {
  return function AppProviders({ children }: { children: ReactNode }) {
    let tree = <TooltipProvider>{children}</TooltipProvider>
    if (Frame) tree = <Frame>{tree}</Frame>
    if (locale !== 'keys') tree = <I18nProvider locale={locale}>{tree}</I18nProvider>
    tree = (
      <>
        <QueryClientProvider client={client}>{tree}</QueryClientProvider>
        {toaster && <AppToaster />}
      </>
    )
    return route === undefined ? tree : <MemoryRouter initialEntries={[route]}>{tree}</MemoryRouter>
  }
}

/** Renders `ui` inside the app's providers; gives the query cache beside the usual result. */
export function renderWithApp(ui: ReactNode, options: AppOptions = {}) {
  const client = options.client ?? testQueryClient()
  return { client, ...render(ui, { wrapper: appWrapper({ ...options, client }) }) }
}

/** Runs `hook` inside the app's providers; gives the query cache beside the usual result. */
export function renderHookWithApp<Result, Props>(hook: (props: Props) => Result, options: AppOptions & { initialProps?: Props } = {}) {
  const client = options.client ?? testQueryClient()
  const { initialProps, ...app } = options
  return { client, ...renderHook(hook, { initialProps, wrapper: appWrapper({ ...app, client }) }) }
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
