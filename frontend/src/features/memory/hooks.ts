// Queries and mutations of the memory sections; every key sits in the active workspace's scope.
import { useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query'
import { useWorkspaceId } from '@/lib/workspace'
import {
  accountMemoryOptions,
  allWorkerMemoryOptions,
  ALL_CATEGORIES,
  createWorkerMemory,
  deleteWorkerMemory,
  memoryKeys,
  memoryTextOptions,
  soulOptions,
  updateAccountMemory,
  updateMemoryText,
  updateSoul,
  updateWorkerMemory,
  workerMemoryOptions,
} from './api'
import { touchedCategories } from './memoryRules'

function useScope() {
  const ws = useWorkspaceId()
  return { ws: ws ?? '', ready: ws !== undefined }
}

export function useMemoryText(category: string) {
  const { ws, ready } = useScope()
  return useQuery({ ...memoryTextOptions(ws, category), enabled: ready })
}

export function useUpdateMemoryText() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: updateMemoryText,
    onSuccess: (_d, { category }) => client.invalidateQueries({ queryKey: memoryKeys.text(ws, category) }),
  })
}

export function useSoul() {
  const { ws, ready } = useScope()
  return useQuery({ ...soulOptions(ws), enabled: ready })
}

export function useUpdateSoul() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({ mutationFn: updateSoul, onSuccess: () => client.invalidateQueries({ queryKey: memoryKeys.soul(ws) }) })
}

export function useWorkerMemory(category: string, enabled = true) {
  const { ws, ready } = useScope()
  return useQuery({ ...workerMemoryOptions(ws, category), enabled: enabled && ready })
}

export function useAllWorkerMemory(enabled = true) {
  const { ws, ready } = useScope()
  return useQuery({ ...allWorkerMemoryOptions(ws), enabled: enabled && ready })
}

/** Reads again the lists of the categories a write touched and the all-categories list. */
function refreshLists(client: QueryClient, ws: string, categories: string[]) {
  return Promise.all(
    [...categories, ALL_CATEGORIES].map((c) => client.invalidateQueries({ queryKey: memoryKeys.worker(ws, c), exact: true })),
  )
}

// Each write goes to the path of the category given per call: the panel's ("deep_memory" for Deep Memory).
export function useCreateWorkerMemory() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: createWorkerMemory,
    onSuccess: (_d, v) => refreshLists(client, ws, touchedCategories(v.category, v.item.category)),
  })
}

export function useUpdateWorkerMemory() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: updateWorkerMemory,
    onSuccess: (_d, v) => refreshLists(client, ws, touchedCategories(v.category, v.changes.category)),
  })
}

export function useDeleteWorkerMemory() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: deleteWorkerMemory,
    onSuccess: (_d, v) => refreshLists(client, ws, [v.category]),
  })
}

export function useAccountMemory() {
  const { ws, ready } = useScope()
  return useQuery({ ...accountMemoryOptions(ws), enabled: ready })
}

export function useUpdateAccountMemory() {
  const client = useQueryClient()
  const { ws } = useScope()
  return useMutation({
    mutationFn: updateAccountMemory,
    onSuccess: () => client.invalidateQueries({ queryKey: memoryKeys.account(ws) }),
  })
}

/** The freshest account memory, read from the backend even when the cache holds a copy. */
export function useFreshAccountMemory() {
  const client = useQueryClient()
  const { ws } = useScope()
  return () => client.fetchQuery({ ...accountMemoryOptions(ws), staleTime: 0 })
}

/**
 * What a "memory_updated" event from the backend refreshes: that category's memory text, then every
 * memory text, and the worker memory lists of that category and of all categories.
 */
export async function refreshOnMemoryUpdated(client: QueryClient, ws: string, category: string): Promise<void> {
  await client.invalidateQueries({ queryKey: memoryKeys.text(ws, category) })
  await client.invalidateQueries({ queryKey: memoryKeys.texts(ws) })
  await refreshLists(client, ws, [category])
}
