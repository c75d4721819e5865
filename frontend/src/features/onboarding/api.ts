// Requests of the first-run flow: discovery (asked only once the user agreed), the node runtime's status,
// spoken text and the profile text kept in memory.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiJson } from '@/lib/api'
import type { DiscoveredUser } from './profile'

export interface NodeStatus {
  status?: string
  package?: string
  version?: string
}

export interface SpeechAnswer {
  success: boolean
  audio_base64?: string
  duration_ms?: number
}

export const onboardingKeys = {
  discoverUser: ['discover-user'] as const,
  nodeStatus: ['node-status'] as const,
  myHuman: ['memory', 'my_human'] as const,
}

export const discoverUserOptions = () =>
  queryOptions({
    queryKey: onboardingKeys.discoverUser,
    // the POST is the user's agreement; the backend records it from nothing else
    queryFn: () => apiJson<DiscoveredUser>('/discover-user', { method: 'POST', body: JSON.stringify({ consent: true }) }),
    staleTime: Infinity,
  })

/** Asks the backend to look at the machine only once `agreed` is true. */
export function useDiscoverUser(agreed: boolean) {
  return useQuery({ ...discoverUserOptions(), enabled: agreed })
}

export function useNodeStatus(enabled: boolean) {
  return useQuery({ queryKey: onboardingKeys.nodeStatus, queryFn: () => apiJson<NodeStatus>('/dependencies/node'), enabled })
}

/** The spoken text, or null whatever goes wrong; `language` picks the voice ("en" or "fr"). */
export async function speakText(text: string, emotion = 'neutral', language?: string): Promise<SpeechAnswer | null> {
  try {
    return await apiJson<SpeechAnswer>('/api/tts/speak', { method: 'POST', body: JSON.stringify({ text, emotion, ...(language ? { language } : {}) }) })
  } catch {
    return null
  }
}

export function useSaveMyHuman() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: (content: string) => apiJson<unknown>('/memory/my_human', { method: 'PUT', body: JSON.stringify({ content }) }),
    retry: false,
    onSuccess: () => client.invalidateQueries({ queryKey: onboardingKeys.myHuman }),
  })
}

/** The computer facts the user kept in the review: the scan of the computer gathers these and no others. */
export const approveComputerFacts = (keep: string[]) =>
  apiJson<unknown>('/api/orvik/worker-memory/computer/scan', { method: 'POST', body: JSON.stringify({ keep }) })
