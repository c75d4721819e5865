// The learned-skills routes of the backend, their query keys (inside the workspace scope) and options.
import { queryOptions } from '@tanstack/react-query'
import { apiJson, pathSegment } from '@/lib/api'
import { workspaceScope } from '@/lib/workspace'

/** What the editor sends: every member of a skill the user can change. */
export interface SkillPayload {
  title: string
  problem: string
  solution: string
  tags: string[]
  category: string
  icon: string | null
}

export interface LearnedSkill extends SkillPayload {
  skill_id: string
  favicon_url: string | null
  times_used: number
  created_at: string
}

export const skillKeys = {
  learned: (workspaceId: string) => [...workspaceScope(workspaceId), 'learned-skills'] as const,
}

const LEARNED = '/api/skills/learned'
const skillPath = (id: string) => `${LEARNED}/${pathSegment(id)}`
const json = (method: string, body?: unknown): RequestInit => ({
  method,
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
})

export async function listLearnedSkills(): Promise<LearnedSkill[]> {
  const list = await apiJson<LearnedSkill[]>(LEARNED)
  return Array.isArray(list) ? list : []
}

export const createLearnedSkill = (skill: SkillPayload & { skill_id: string }) => apiJson<LearnedSkill>(LEARNED, json('POST', skill))

export const updateLearnedSkill = ({ skillId, payload }: { skillId: string; payload: SkillPayload }) =>
  apiJson<LearnedSkill>(skillPath(skillId), json('PATCH', payload))

export const deleteLearnedSkill = (skillId: string) => apiJson<unknown>(skillPath(skillId), { method: 'DELETE' })

export const learnedSkillsOptions = (workspaceId: string) =>
  queryOptions({ queryKey: skillKeys.learned(workspaceId), queryFn: listLearnedSkills })
