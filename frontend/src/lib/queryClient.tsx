import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { useEffect, useState, type ReactNode } from 'react'
import { initBackendConnection } from './api'

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 10_000,
        retry: 2,
        refetchOnWindowFocus: false,
      },
    },
  })
}

/** The window's query cache; blank until the backend address and token are known. */
export function QueryProvider({ children }: { children: ReactNode }) {
  const [client] = useState(createQueryClient)
  const [ready, setReady] = useState(false)
  useEffect(() => {
    let live = true
    void initBackendConnection().then(() => {
      if (live) setReady(true)
    })
    return () => {
      live = false
    }
  }, [])
  if (!ready) return <div className="fixed inset-0 bg-background" data-testid="query-provider-blank" />
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>
}
