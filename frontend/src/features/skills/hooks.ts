// The learned-skills hooks and the debounced value the skills search applies.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect, useState } from 'react'
import { useWorkspaceId } from '@/lib/workspace'
import { createLearnedSkill, deleteLearnedSkill, learnedSkillsOptions, skillKeys, updateLearnedSkill } from './api'

export function useLearnedSkills() {
  const ws = useWorkspaceId()
  return useQuery({ ...learnedSkillsOptions(ws ?? ''), enabled: ws !== undefined })
}

function useSkillMutation<TArg, TResult>(fn: (arg: TArg) => Promise<TResult>) {
  const client = useQueryClient()
  const ws = useWorkspaceId()
  return useMutation({
    mutationFn: fn,
    onSuccess: () => client.invalidateQueries({ queryKey: skillKeys.learned(ws ?? '') }),
  })
}

export const useCreateLearnedSkill = () => useSkillMutation(createLearnedSkill)
export const useUpdateLearnedSkill = () => useSkillMutation(updateLearnedSkill)
export const useDeleteLearnedSkill = () => useSkillMutation(deleteLearnedSkill)

/** The value as it was when it last stayed unchanged for the whole delay. */
export function useDebouncedValue<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value)
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delayMs)
    return () => clearTimeout(timer)
  }, [value, delayMs])
  return settled
}
