// Addresses the web view loads by itself (images, frames, players, downloads) carry a short-lived token the
// backend gives for that one address, never the backend token.
import { useCallback, useState } from 'react'
import { useQuery } from '@tanstack/react-query'
import { apiJson, backendBaseUrl } from './api'

const TOKEN_LIFETIME_MS = 300_000
const RENEW_BEFORE_MS = 60_000
const FRESH_MS = TOKEN_LIFETIME_MS - RENEW_BEFORE_MS

export const fetchLinkToken = (address: string) =>
  apiJson<{ token: string; expires_at: number }>('/api/link-token', {
    method: 'POST',
    body: JSON.stringify({ address }),
  })

export const withLinkToken = (path: string, token: string) =>
  `${backendBaseUrl()}${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`

/**
 * The full address of a backend path with its link token (undefined until the token is there), and a
 * function that takes a new token. The address stays the same while the caller shows that path, so an open
 * document or player never reloads from its start; only a new path, a new caller or `renew` (once the
 * token may have expired: a player that must fetch more) takes a new token.
 */
export function useRenewableLinkAddress(path: string | null): [string | undefined, () => void] {
  const q = useQuery({
    queryKey: ['link-token', path ?? ''] as const,
    queryFn: () => fetchLinkToken(path ?? ''),
    enabled: path !== null && path !== '',
    staleTime: FRESH_MS,
    gcTime: FRESH_MS,
    retry: 1,
  })
  const [held, setHeld] = useState<{ path: string; address: string; at: number } | null>(null)
  const [renewAsked, setRenewAsked] = useState(0)
  if (path && q.data && !q.isStale) {
    const renewed = held !== null && renewAsked > held.at && q.dataUpdatedAt > held.at
    if (held === null || held.path !== path || renewed) {
      setHeld({ path, address: withLinkToken(path, q.data.token), at: q.dataUpdatedAt })
    }
  }
  const { refetch } = q
  const heldAt = held?.at ?? 0
  const renew = useCallback(() => {
    // A token still fresh is not the trouble: asking again would only loop on a file that cannot play.
    if (Date.now() - heldAt < FRESH_MS) return
    setRenewAsked(Date.now())
    void refetch()
  }, [heldAt, refetch])
  return [held && held.path === path ? held.address : undefined, renew]
}

/** The full address of a backend path with its link token; undefined until the token is there. */
export function useLinkAddress(path: string | null): string | undefined {
  return useRenewableLinkAddress(path)[0]
}
