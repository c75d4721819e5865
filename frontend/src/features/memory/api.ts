// The memory routes of the backend (memory texts, the soul, worker memory, account memory), their query
// keys inside the workspace scope and their options.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'
import { workspaceScope } from '@/lib/workspace'

export interface MemoryText {
  content?: string
}

export type DocumentId = string | number

export interface MemoryItem {
  id: string | number
  key: string
  value: string
  category?: string
  document_id?: DocumentId | null
  document_name?: string | null
  updated_at?: string
}

export interface WorkerMemoryList {
  entries?: MemoryItem[]
}

/** The body of a new item. */
export interface NewMemoryItem {
  key: string
  value: string
  category: string
  document_id: DocumentId | null
  document_name: string | null
}

/** The members of a changed item; absent members are left as they are. */
export type MemoryItemChanges = Partial<NewMemoryItem>

export type ProfileRecord = Record<string, string | null>

export interface AccountMemory {
  profile: ProfileRecord
  company: ProfileRecord
  preferences: unknown
}

/** The list key of all categories together. */
export const ALL_CATEGORIES = '__all__'

export const memoryKeys = {
  texts: (ws: string) => [...workspaceScope(ws), 'memory'] as const,
  text: (ws: string, category: string) => [...workspaceScope(ws), 'memory', category] as const,
  soul: (ws: string) => [...workspaceScope(ws), 'soul'] as const,
  workerAll: (ws: string) => [...workspaceScope(ws), 'worker-memory'] as const,
  worker: (ws: string, category: string) => [...workspaceScope(ws), 'worker-memory', category] as const,
  account: (ws: string) => [...workspaceScope(ws), 'account-memory'] as const,
}

const json = (method: string, body?: unknown): RequestInit => ({
  method,
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
})

// Categories and ids are single path segments, whatever they hold.
const seg = pathSegment
const WORKER = '/api/orvik/worker-memory/'
const ACCOUNT = '/api/orvik/account-memory'

export const fetchMemoryText = (category: string) => apiJson<MemoryText>(`/memory/${seg(category)}`)
export const updateMemoryText = ({ category, content }: { category: string; content: string }) =>
  apiJson<MemoryText>(`/memory/${seg(category)}`, json('PUT', { content }))
export const fetchSoul = () => apiJson<MemoryText>('/soul')
export const updateSoul = (content: string) => apiJson<MemoryText>('/soul', json('PUT', { content }))

export const fetchWorkerMemory = (category: string) => apiJson<WorkerMemoryList>(`${WORKER}${seg(category)}`)
export const fetchAllWorkerMemory = () => apiJson<WorkerMemoryList>(WORKER)
export const createWorkerMemory = ({ category, item }: { category: string; item: NewMemoryItem }) =>
  apiJson<MemoryItem>(`${WORKER}${seg(category)}`, json('POST', item))
export const updateWorkerMemory = ({ category, id, changes }: { category: string; id: string | number; changes: MemoryItemChanges }) =>
  apiJson<MemoryItem>(`${WORKER}${seg(category)}/${seg(id)}`, json('PUT', changes))
export const deleteWorkerMemory = ({ category, id }: { category: string; id: string | number }) =>
  apiJson<unknown>(`${WORKER}${seg(category)}/${seg(id)}`, { method: 'DELETE' })

export const fetchAccountMemory = () => apiJson<AccountMemory>(ACCOUNT)
export const updateAccountMemory = (record: AccountMemory) => apiJson<AccountMemory>(ACCOUNT, json('PUT', record))

const FIVE_MINUTES = 5 * 60_000

export const memoryTextOptions = (ws: string, category: string) =>
  queryOptions({ queryKey: memoryKeys.text(ws, category), queryFn: () => fetchMemoryText(category) })

export const soulOptions = (ws: string) => queryOptions({ queryKey: memoryKeys.soul(ws), queryFn: fetchSoul })

export const workerMemoryOptions = (ws: string, category: string) =>
  queryOptions({ queryKey: memoryKeys.worker(ws, category), queryFn: () => fetchWorkerMemory(category), staleTime: FIVE_MINUTES })

export const allWorkerMemoryOptions = (ws: string) =>
  queryOptions({ queryKey: memoryKeys.worker(ws, ALL_CATEGORIES), queryFn: fetchAllWorkerMemory, staleTime: FIVE_MINUTES })

export const accountMemoryOptions = (ws: string) =>
  queryOptions({ queryKey: memoryKeys.account(ws), queryFn: fetchAccountMemory, staleTime: 30_000 })
