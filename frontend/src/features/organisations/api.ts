// The backend's workspace and profile routes, their query keys and options.
import { queryOptions } from '@tanstack/react-query'
import { apiForm, apiJson, apiVoid } from '@/lib/api'

export interface Organisation {
  id: string
  name: string
  picture_url: string | null
  primary_owner_user_id: string
  role: string
  theme: { primary: string; primaryForeground?: string }
}

export interface WorkspaceEntry {
  id: string
  name: string
  picture_url: string | null
}

export interface OrganisationsList {
  organisations: WorkspaceEntry[]
  personal_account?: WorkspaceEntry
  active_org_id: string
}

export interface Profile {
  first_name: string | null
  last_name: string | null
  email: string
  picture_url: string | null
}

export const organisationKeys = {
  /** The active organisation's record. */
  active: ['organisation'] as const,
  /** The workspaces the user belongs to, with the active one's id. */
  list: ['organisations'] as const,
  profile: ['profile'] as const,
}

const json = (method: string, body?: unknown): RequestInit => ({
  method,
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
})

const ORGANISATION = '/api/orvik/organisation'

export const fetchOrganisation = async () =>
  (await apiJson<{ organisation?: Organisation | null }>(ORGANISATION)).organisation ?? null
export const updateOrganisation = (name: string) => apiJson(ORGANISATION, json('PATCH', { name }))
export const updateOrganisationColor = (colors: Record<string, string>) =>
  apiJson(`${ORGANISATION}/color`, json('PATCH', colors))
export function uploadOrganisationImage(file: File) {
  const form = new FormData()
  form.append('file', file)
  return apiForm(`${ORGANISATION}/image`, form)
}
export const deleteOrganisationImage = () => apiVoid(`${ORGANISATION}/image`, { method: 'DELETE' })
export const deleteOrganisation = () => apiVoid(ORGANISATION, { method: 'DELETE' })
export const leaveOrganisation = () => apiJson(`${ORGANISATION}/leave`, { method: 'POST' })

export const fetchOrganisations = () => apiJson<OrganisationsList>('/api/orvik/organisations')
export const createOrganisation = (name: string) => apiJson('/api/orvik/organisations/create', json('POST', { name }))
export const switchOrganisation = (orgId: string) =>
  apiJson('/api/orvik/organisations/switch', json('POST', { org_id: orgId }))

export const fetchProfile = () => apiJson<Profile>('/api/orvik/profile')
export const updateProfile = (fields: Partial<Pick<Profile, 'first_name' | 'last_name'>>) =>
  apiJson('/api/orvik/profile', json('PATCH', fields))

export const organisationOptions = () =>
  queryOptions({ queryKey: organisationKeys.active, queryFn: fetchOrganisation, staleTime: 30_000 })

export const organisationsOptions = () =>
  queryOptions({ queryKey: organisationKeys.list, queryFn: fetchOrganisations, staleTime: 60_000 })

export const profileOptions = () => queryOptions({ queryKey: organisationKeys.profile, queryFn: fetchProfile, staleTime: 30_000 })
