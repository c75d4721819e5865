// The active workspace (personal account or organisation) as the root of the query keys of its data.
import { createContext, useContext } from 'react'

/** Every workspace-scoped key starts with this; a workspace switch invalidates the whole prefix. */
export const WORKSPACE_ROOT = ['workspace'] as const

/** The key prefix of one workspace's data. */
export const workspaceScope = (workspaceId: string) => [...WORKSPACE_ROOT, workspaceId] as const

/**
 * The active workspace's id; undefined while it is not known yet (scoped queries wait for it).
 * Outside a provider (windows without the account, tests of one part) every scope is the same one.
 */
const WorkspaceIdContext = createContext<string | undefined>('default')

export const WorkspaceIdProvider = WorkspaceIdContext.Provider

export function useWorkspaceId(): string | undefined {
  return useContext(WorkspaceIdContext)
}
