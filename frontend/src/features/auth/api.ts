// The backend's sign-in routes, their query keys and options.
import { queryOptions } from '@tanstack/react-query'
import { ApiError, apiJson, backendBaseUrl, setWebAppUrl } from '@/lib/api'

export interface AuthStatus {
  authenticated: boolean
  has_supabase_token?: boolean
  user_id?: string | null
  tolmar_chat_url?: string | null
  orvik_web_url?: string | null
}

export interface MfaStatus {
  needs_mfa: boolean
  factors: { id: string; [key: string]: unknown }[]
}

export interface CloudConfig {
  supabase_url: string
  anon_key: string
  access_token: string
  account_id: string
}

export const authKeys = {
  all: ['auth'] as const,
  status: ['auth', 'status'] as const,
  mfa: ['auth', 'mfa'] as const,
  cloudConfig: ['auth', 'cloud-config'] as const,
}

/** The sign-in status; it also carries the web-app address the links use. */
export async function fetchAuthStatus(): Promise<AuthStatus> {
  const status = await apiJson<AuthStatus>('/api/orvik/status')
  setWebAppUrl(status?.orvik_web_url ?? null)
  return status
}

export const fetchMfaStatus = () => apiJson<MfaStatus>('/api/orvik/mfa-status')

export const verifyMfa = (factorId: string | undefined, code: string) =>
  apiJson<{ success?: unknown }>('/api/orvik/mfa-verify', {
    method: 'POST',
    body: JSON.stringify({ factor_id: factorId, code }),
  })

export const fetchCloudConfig = () => apiJson<CloudConfig>('/api/orvik/supabase-config')

export const disconnect = () => apiJson('/api/orvik/disconnect', { method: 'POST' })

/** Asks the backend to refresh the cloud credentials now; true when either of them was refreshed. */
export async function forceRefresh(signal: AbortSignal): Promise<boolean> {
  const res = await fetch(`${backendBaseUrl()}/api/orvik/force-refresh`, { method: 'POST', signal })
  if (!res.ok) return false
  const body = (await res.json()) as { oauth?: unknown; supabase?: unknown } | null
  return !!(body?.oauth || body?.supabase)
}

export const authStatusOptions = () =>
  queryOptions({
    queryKey: authKeys.status,
    queryFn: fetchAuthStatus,
    staleTime: 30_000,
    refetchInterval: 120_000,
    retry: 2,
  })

export const mfaStatusOptions = () =>
  queryOptions({ queryKey: authKeys.mfa, queryFn: fetchMfaStatus, staleTime: Infinity, retry: 2 })

export const cloudConfigOptions = () =>
  queryOptions({
    queryKey: authKeys.cloudConfig,
    queryFn: fetchCloudConfig,
    staleTime: 60_000,
    refetchInterval: 300_000,
    retry: (count, error) => {
      if (error instanceof ApiError && (error.status === 401 || error.status === 403)) return false
      return count < 2
    },
  })
