// Addresses the web view loads by itself (images, frames, downloads) carry a short-lived token the backend
// gives for that one address, never the backend token.
import { useQuery } from '@tanstack/react-query'
import { apiJson, backendBaseUrl } from '@/lib/api'
import { documentsKeys } from './search'

const TOKEN_LIFETIME_MS = 300_000
const RENEW_BEFORE_MS = 60_000

export const fetchLinkToken = (address: string) =>
  apiJson<{ token: string; expires_at: number }>('/api/link-token', {
    method: 'POST',
    body: JSON.stringify({ address }),
  })

/** The full address of a backend path with its link token; undefined until the token is there. */
export function useLinkAddress(path: string | null): string | undefined {
  const q = useQuery({
    queryKey: documentsKeys.linkToken(path ?? ''),
    queryFn: () => fetchLinkToken(path ?? ''),
    enabled: path !== null && path !== '',
    staleTime: TOKEN_LIFETIME_MS - RENEW_BEFORE_MS,
    refetchInterval: TOKEN_LIFETIME_MS - RENEW_BEFORE_MS,
    gcTime: TOKEN_LIFETIME_MS - RENEW_BEFORE_MS,
    retry: 1,
  })
  if (!path || !q.data) return undefined
  return `${backendBaseUrl()}${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(q.data.token)}`
}
