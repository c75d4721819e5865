// The backend's view of the cloud session, the data-service credentials and the client built from them.
import { createClient, type SupabaseClient } from '@supabase/supabase-js'
import { useQuery, useQueryClient, type QueryKey } from '@tanstack/react-query'
import { useEffect, useMemo } from 'react'
import { ApiError, apiJson, setWebAppUrl } from '@/lib/api'
import { queryKeys } from '@/lib/queryKeys'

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

/** Invalidates `key` when the document comes back after being hidden for more than `thresholdMs`. */
export function useVisibilityRefresh(key: QueryKey, thresholdMs: number) {
  const client = useQueryClient()
  const keyText = JSON.stringify(key)
  useEffect(() => {
    let hiddenAt: number | null = null
    const onChange = () => {
      if (document.visibilityState === 'hidden') {
        hiddenAt = Date.now()
      } else if (document.visibilityState === 'visible') {
        if (hiddenAt !== null && Date.now() - hiddenAt > thresholdMs) {
          void client.invalidateQueries({ queryKey: JSON.parse(keyText) as QueryKey })
        }
        hiddenAt = null
      }
    }
    document.addEventListener('visibilitychange', onChange)
    return () => document.removeEventListener('visibilitychange', onChange)
  }, [client, keyText, thresholdMs])
}

export function useAuthStatus() {
  useVisibilityRefresh(queryKeys.auth.status, 60_000)
  return useQuery({
    queryKey: queryKeys.auth.status,
    queryFn: async () => {
      const status = await apiJson<AuthStatus>('/api/orvik/status')
      setWebAppUrl(status?.orvik_web_url ?? null)
      return status
    },
    staleTime: 30_000,
    refetchInterval: 120_000,
    retry: 2,
  })
}

export function useMfaStatus(enabled: boolean) {
  return useQuery({
    queryKey: queryKeys.auth.mfa,
    queryFn: () => apiJson<MfaStatus>('/api/orvik/mfa-status'),
    enabled,
    staleTime: Infinity,
    retry: 2,
  })
}

export function useCloudConfig() {
  useVisibilityRefresh(queryKeys.supabaseConfig, 5 * 60_000)
  return useQuery({
    queryKey: queryKeys.supabaseConfig,
    queryFn: () => apiJson<CloudConfig>('/api/orvik/supabase-config'),
    staleTime: 60_000,
    refetchInterval: 300_000,
    retry: (count, error) => {
      if (error instanceof ApiError && (error.status === 401 || error.status === 403)) return false
      return count < 2
    },
  })
}

/** A data-service client for the current credentials, or null while any of them is missing. */
export function useCloudClient(): SupabaseClient | null {
  const { data } = useCloudConfig()
  const url = data?.supabase_url ?? ''
  const key = data?.anon_key ?? ''
  const token = data?.access_token ?? ''
  return useMemo(() => {
    if (!url || !key || !token) return null
    return createClient(url, key, {
      global: { headers: { Authorization: `Bearer ${token}` } },
      auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    })
  }, [url, key, token])
}
