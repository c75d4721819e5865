import type { ReactNode } from 'react'
import { WorkspaceIdProvider } from '@/lib/workspace'
import { useOrganisations } from './hooks'

/**
 * Gives the data below it the active workspace's id, the root of its query keys. Scoped queries wait
 * for the workspace list; when it cannot be read they go on under a fixed id.
 */
export function WorkspaceScope({ children }: { children: ReactNode }) {
  const list = useOrganisations()
  const id = list.data ? list.data.active_org_id || 'personal' : list.isError ? 'unknown' : undefined
  return <WorkspaceIdProvider value={id}>{children}</WorkspaceIdProvider>
}
