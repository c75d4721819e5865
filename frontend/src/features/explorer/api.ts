// Agents: records, query keys and the hooks that read and change them.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'
import { useWorkspaceId, workspaceScope } from '@/lib/workspace'

export interface Recurrence {
  type: string
  amount?: number
  unit?: string
  day_of_week?: number
  days_of_week?: number[]
}

export interface AgentTask {
  id: string | number
  status: string
  title?: string
  description?: string
  wake_time?: string
  recurrence?: Recurrence | null
}

export interface Agent {
  agent_id: string
  name: string
  description: string
  system_prompt_prefix: string | null
  has_system_prompt_prefix: boolean
  has_custom_soul: boolean
  model: string | null
  temperature: number
  max_tool_calls: number
  auto_start: boolean
  tools: string[] | null
  effective_tools?: string[]
  excluded_tools: string[]
  channels: string[]
  workspace: string | null
}

export interface AgentsOverview {
  profiles: Agent[]
  active?: { agent_id: string }[]
  tasks?: AgentTask[]
}

export interface AgentUpdateBody {
  name: string
  description: string
  system_prompt_prefix: string | null
  model: string | null
  temperature: number
  max_tool_calls: number
  auto_start: boolean
}
export interface AgentCreateBody extends AgentUpdateBody {
  agent_id: string
}

export const explorerKeys = {
  agents: (ws: string) => [...workspaceScope(ws), 'agents'] as const,
}

// Ids go into paths encoded, so an id can never reach another route.
const seg = pathSegment

export const agentsOptions = (ws: string | undefined) =>
  queryOptions({
    queryKey: explorerKeys.agents(ws ?? ''),
    queryFn: () => apiJson<AgentsOverview>('/api/agents/'),
    enabled: ws !== undefined,
  })

export const useAgents = () => useQuery(agentsOptions(useWorkspaceId()))

function useAgentMutation<A>(fn: (arg: A) => Promise<unknown>) {
  const qc = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  return useMutation({ mutationFn: fn, onSuccess: () => qc.invalidateQueries({ queryKey: explorerKeys.agents(ws) }) })
}

export const useCreateAgent = () =>
  useAgentMutation((body: AgentCreateBody) => apiJson('/api/agents/', { method: 'POST', body: JSON.stringify(body) }))
export const useUpdateAgent = () =>
  useAgentMutation(({ agentId, data }: { agentId: string; data: AgentUpdateBody }) =>
    apiJson(`/api/agents/${seg(agentId)}`, { method: 'PUT', body: JSON.stringify(data) }),
  )
export const useDeleteAgent = () =>
  useAgentMutation((agentId: string) => apiJson(`/api/agents/${seg(agentId)}`, { method: 'DELETE' }))
