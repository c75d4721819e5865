// Recurring tasks: records, requests to the backend's /api/recurring-tasks routes, keys and hooks.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect } from 'react'
import { apiJson, apiVoid, pathSegment } from '@/lib/api'
import { useWorkspaceId, workspaceScope } from '@/lib/workspace'

export type Priority = 'low' | 'medium' | 'high'

export interface RecurringTask {
  id: string
  title: string
  description: string
  priority: Priority | string
  recurrence: string
  recurrence_rule: string
  enabled: boolean
  next_occurrence?: string
}

export interface TaskExecution {
  id: string
  status: 'completed' | 'failed' | 'running' | string
  created_at: string
  summary?: string | null
}

export interface NewRecurringTask {
  title: string
  description: string
  recurrence: string
  priority: Priority
}

const BASE = '/api/recurring-tasks'
const seg = pathSegment
const json = (method: string, body: unknown): RequestInit => ({ method, body: JSON.stringify(body) })

export const tasksApi = {
  list: async () => (await apiJson<{ tasks?: RecurringTask[] }>(BASE)).tasks ?? [],
  create: (task: NewRecurringTask) => apiJson<RecurringTask>(BASE, json('POST', task)),
  update: (id: string, fields: Partial<Omit<RecurringTask, 'id'>>) => apiJson<RecurringTask>(`${BASE}/${seg(id)}`, json('PATCH', fields)),
  remove: (id: string) => apiVoid(`${BASE}/${seg(id)}`, { method: 'DELETE' }),
  history: async (id: string) => (await apiJson<{ history?: TaskExecution[] }>(`${BASE}/${seg(id)}/history`)).history ?? [],
}

export const taskKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'recurring-tasks'] as const,
  history: (ws: string, id: string) => [...workspaceScope(ws), 'recurring-tasks', id, 'history'] as const,
}

export const recurringTasksOptions = (ws: string) =>
  queryOptions({ queryKey: taskKeys.all(ws), queryFn: tasksApi.list, refetchInterval: 30_000, refetchIntervalInBackground: false })

export function useRecurringTasks() {
  const ws = useWorkspaceId()
  return useQuery({ ...recurringTasksOptions(ws ?? ''), enabled: ws !== undefined })
}

export function useRecurringTaskHistory(id: string | undefined) {
  const ws = useWorkspaceId() ?? ''
  return useQuery({ queryKey: taskKeys.history(ws, id ?? ''), queryFn: () => tasksApi.history(id ?? ''), enabled: !!id })
}

function useRefreshList() {
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  return () => client.invalidateQueries({ queryKey: taskKeys.all(ws) })
}

export function useCreateRecurringTask() {
  const refresh = useRefreshList()
  return useMutation({ mutationFn: tasksApi.create, onSuccess: refresh })
}

export function useUpdateRecurringTask() {
  const refresh = useRefreshList()
  return useMutation({
    mutationFn: ({ id, ...fields }: { id: string } & Partial<Omit<RecurringTask, 'id'>>) => tasksApi.update(id, fields),
    onSuccess: refresh,
  })
}

export function useDeleteRecurringTask() {
  const refresh = useRefreshList()
  return useMutation({ mutationFn: tasksApi.remove, onSuccess: refresh })
}

/** The schedule shown for a task: its own words, else the backend's rule. */
export const scheduleText = (task: Pick<RecurringTask, 'recurrence' | 'recurrence_rule'>) => task.recurrence || task.recurrence_rule

/** Colour class of a priority word; anything else counts as low. */
export function priorityTone(priority: string): string {
  if (priority === 'high') return 'text-destructive'
  if (priority === 'medium') return 'text-warning'
  return 'text-success'
}

/** Badge colour class of an execution status. */
export function executionTone(status: string): string {
  if (status === 'completed') return 'border-success/40 text-success'
  if (status === 'failed') return 'border-destructive/40 text-destructive'
  if (status === 'running') return 'border-info/40 text-info'
  return ''
}

/** How long after a routine's next run the list is asked again. */
export const DUE_REFRESH_MS = 3000
const MAX_TIMER_MS = 2 ** 31 - 1

/** Asks the list again just after the soonest next run shown: by then the backend has moved it on. */
export function useRefreshWhenDue(tasks: RecurringTask[] | undefined, refetch: () => unknown) {
  useEffect(() => {
    const due = (tasks ?? [])
      .filter((t) => t.enabled && t.next_occurrence)
      .map((t) => Date.parse(t.next_occurrence ?? ''))
      .filter(Number.isFinite)
    if (due.length === 0) return
    const wait = Math.min(MAX_TIMER_MS, Math.max(0, Math.min(...due) - Date.now()) + DUE_REFRESH_MS)
    const timer = window.setTimeout(() => void refetch(), wait)
    return () => window.clearTimeout(timer)
  }, [tasks, refetch])
}
