// The backend's view of the cloud session, the data-service credentials and the client built from them.
import type { SupabaseClient } from '@supabase/supabase-js'
import { useQuery, useQueryClient, type QueryKey } from '@tanstack/react-query'
import { useCallback, useEffect, useMemo, useState } from 'react'
import { authKeys, authStatusOptions, cloudConfigOptions, mfaStatusOptions, type CloudConfig } from './api'

export type { AuthStatus, CloudConfig, MfaStatus } from './api'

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
  useVisibilityRefresh(authKeys.status, 60_000)
  return useQuery(authStatusOptions())
}

export function useMfaStatus(enabled: boolean) {
  return useQuery({ ...mfaStatusOptions(), enabled })
}

export function useCloudConfig() {
  useVisibilityRefresh(authKeys.cloudConfig, 5 * 60_000)
  return useQuery(cloudConfigOptions())
}

type CreateClient = typeof import('@supabase/supabase-js').createClient

// The data-service library is large and only the pages that store pictures use it: it loads with them.
let library: Promise<CreateClient> | undefined
function loadLibrary(): Promise<CreateClient> {
  library ??= import('@supabase/supabase-js').then(
    (m) => m.createClient,
    (e: unknown) => {
      library = undefined
      throw e
    },
  )
  return library
}

function clientFor(create: CreateClient, url: string, key: string, token: string): SupabaseClient | null {
  if (!url || !key || !token) return null
  const client = create(url, key, {
    global: { headers: { Authorization: `Bearer ${token}` } },
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  })
  // Live channels join with the user's token: the header above reaches requests only, not the socket.
  void client.realtime.setAuth(token)
  return client
}

/** A data-service client for the current credentials, or null while any of them is missing or the library loads. */
export function useCloudClient(): SupabaseClient | null {
  const { data } = useCloudConfig()
  const url = data?.supabase_url ?? ''
  const key = data?.anon_key ?? ''
  const token = data?.access_token ?? ''
  const [createClient, setCreateClient] = useState<CreateClient | null>(null)
  useEffect(() => {
    let live = true
    loadLibrary().then(
      (create) => {
        if (live) setCreateClient(() => create)
      },
      () => {}, // stays null: a use reports the client as unavailable
    )
    return () => {
      live = false
    }
  }, [])
  return useMemo(() => (createClient ? clientFor(createClient, url, key, token) : null), [createClient, url, key, token])
}

/**
 * The client for a user's action: waits for the library and the credentials, so a choice made right after the
 * page opens does not fail for a library still loading. Null when either cannot be had.
 */
export function useCloudForAction(): () => Promise<{ client: SupabaseClient | null; config: CloudConfig | undefined }> {
  const queries = useQueryClient()
  return useCallback(async () => {
    const [create, config] = await Promise.all([
      loadLibrary(),
      queries.fetchQuery(cloudConfigOptions()).catch(() => undefined),
    ])
    return { client: clientFor(create, config?.supabase_url ?? '', config?.anon_key ?? '', config?.access_token ?? ''), config }
  }, [queries])
}
