// Workspaces (personal account and team organisations) and the user's profile, with the picture kept
// in the cloud data service.
import { useMutation, useQuery, useQueryClient, type QueryKey } from '@tanstack/react-query'
import { useCloudClient, useCloudConfig } from '@/features/auth'
import { apiForm, apiJson, apiVoid } from '@/lib/api'
import { queryKeys } from '@/lib/queryKeys'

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

export const ACCOUNT_IMAGE_BUCKET = 'account_image'

function useInvalidating<TArg, TResult>(fn: (arg: TArg) => Promise<TResult>, keys: QueryKey[]) {
  const client = useQueryClient()
  return useMutation({
    mutationFn: fn,
    onSuccess: async () => {
      await Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })))
    },
  })
}

export function useOrganisation() {
  return useQuery({
    queryKey: queryKeys.organisation,
    queryFn: async () => (await apiJson<{ organisation?: Organisation | null }>('/api/orvik/organisation')).organisation ?? null,
    staleTime: 30_000,
  })
}

const json = (method: string, body?: unknown): RequestInit => ({
  method,
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
})

export const useUpdateOrganisation = () =>
  useInvalidating((name: string) => apiJson('/api/orvik/organisation', json('PATCH', { name })), [queryKeys.organisation])

export const useUpdateOrganisationColor = () =>
  useInvalidating((colors: Record<string, string>) => apiJson('/api/orvik/organisation/color', json('PATCH', colors)), [
    queryKeys.organisation,
  ])

export const useUploadOrganisationImage = () =>
  useInvalidating(
    (file: File) => {
      const form = new FormData()
      form.append('file', file)
      return apiForm('/api/orvik/organisation/image', form)
    },
    [queryKeys.organisation],
  )

export const useDeleteOrganisationImage = () =>
  useInvalidating(() => apiVoid('/api/orvik/organisation/image', { method: 'DELETE' }), [queryKeys.organisation])

export const useDeleteOrganisation = () =>
  useInvalidating(() => apiVoid('/api/orvik/organisation', { method: 'DELETE' }), [
    queryKeys.organisation,
    queryKeys.organisations,
    queryKeys.settings,
  ])

export const useLeaveOrganisation = () =>
  useInvalidating(() => apiJson('/api/orvik/organisation/leave', { method: 'POST' }), [
    queryKeys.organisation,
    queryKeys.organisations,
    queryKeys.settings,
  ])

export function useOrganisations() {
  return useQuery({
    queryKey: queryKeys.organisations,
    queryFn: () => apiJson<OrganisationsList>('/api/orvik/organisations'),
    staleTime: 60_000,
  })
}

export const useCreateOrganisation = () =>
  useInvalidating((name: string) => apiJson('/api/orvik/organisations/create', json('POST', { name })), [
    queryKeys.organisations,
    queryKeys.organisation,
  ])

/** Everything a workspace owns is read again after a switch. */
export const SWITCH_REFRESHES: QueryKey[] = [
  queryKeys.organisation,
  queryKeys.organisations,
  queryKeys.settings,
  queryKeys.tasks,
  queryKeys.docs.all,
  queryKeys.contacts,
  queryKeys.integrations,
  queryKeys.conversations.all,
  queryKeys.accountMemory,
  queryKeys.workerMemory.all,
  queryKeys.learnedSkills,
]

export const useSwitchOrganisation = () =>
  useInvalidating((orgId: string) => apiJson('/api/orvik/organisations/switch', json('POST', { org_id: orgId })), SWITCH_REFRESHES)

export function useProfile() {
  return useQuery({
    queryKey: queryKeys.profile,
    queryFn: () => apiJson<Profile>('/api/orvik/profile'),
    staleTime: 30_000,
  })
}

export const useUpdateProfile = () =>
  useInvalidating((fields: Partial<Pick<Profile, 'first_name' | 'last_name'>>) => apiJson('/api/orvik/profile', json('PATCH', fields)), [
    queryKeys.profile,
  ])

const URL_SAFE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-'

/** Random text from the 64-character URL-safe alphabet, drawn from the browser's cryptographic source. */
export function randomUrlSafe(length: number): string {
  const bytes = new Uint8Array(length)
  crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => URL_SAFE[b & 63]).join('')
}

/**
 * The storage name of a new picture: the account id, a random part that makes every upload a new object,
 * and the file's extension (letters and digits only; the whole name when it has no "."). The name never
 * carries a query part.
 */
export function pictureObjectName(accountId: string, fileName: string, random = randomUrlSafe(16)): string {
  const dot = fileName.lastIndexOf('.')
  const ext = (dot >= 0 ? fileName.slice(dot + 1) : fileName).replace(/[^A-Za-z0-9]/g, '').toLowerCase()
  return `${accountId}-${random}.${ext || 'img'}`
}

/** The object name behind a stored picture address: its last segment without a query. */
export function objectNameOf(pictureUrl: string | null | undefined): string {
  if (!pictureUrl) return ''
  const segment = pictureUrl.split('/').pop() ?? ''
  return segment.split('?')[0].split('#')[0]
}

type CloudClient = NonNullable<ReturnType<typeof useCloudClient>>

async function currentPictureName(client: CloudClient, accountId: string): Promise<string> {
  try {
    const { data } = await client.from('accounts').select('picture_url').eq('id', accountId).maybeSingle()
    return objectNameOf((data as { picture_url?: string | null } | null)?.picture_url)
  } catch {
    return ''
  }
}

async function removeQuietly(client: CloudClient, name: string): Promise<void> {
  if (!name) return
  try {
    await client.storage.from(ACCOUNT_IMAGE_BUCKET).remove([name])
  } catch {
    // the old picture stays behind; nothing refers to it any more
  }
}

/** Uploads the new picture, points the account row at it, and only then removes the old one. */
export async function uploadProfilePicture(client: CloudClient | null, accountId: string | undefined, file: File): Promise<string> {
  if (!client || !accountId) throw new Error('Supabase not available')
  const name = pictureObjectName(accountId, file.name)
  const old = await currentPictureName(client, accountId)
  const bucket = client.storage.from(ACCOUNT_IMAGE_BUCKET)
  const { error: uploadError } = await bucket.upload(name, await file.arrayBuffer(), {
    contentType: file.type || 'application/octet-stream',
    upsert: false,
  })
  if (uploadError) throw uploadError
  const publicUrl = bucket.getPublicUrl(name).data.publicUrl
  const { error: updateError } = await client.from('accounts').update({ picture_url: publicUrl }).eq('id', accountId)
  if (updateError) {
    await removeQuietly(client, name)
    throw updateError
  }
  if (old && old !== name) await removeQuietly(client, old)
  return publicUrl
}

/** Clears the row's picture, then removes the object it named. */
export async function removeProfilePicture(client: CloudClient | null, accountId: string | undefined): Promise<void> {
  if (!client || !accountId) throw new Error('Supabase not available')
  const old = await currentPictureName(client, accountId)
  const { error } = await client.from('accounts').update({ picture_url: null }).eq('id', accountId)
  if (error) throw error
  await removeQuietly(client, old)
}

export function useUploadProfilePicture() {
  const client = useCloudClient()
  const { data: config } = useCloudConfig()
  return useInvalidating((file: File) => uploadProfilePicture(client, config?.account_id, file), [queryKeys.profile])
}

export function useRemoveProfilePicture() {
  const client = useCloudClient()
  const { data: config } = useCloudConfig()
  return useInvalidating(() => removeProfilePicture(client, config?.account_id), [queryKeys.profile])
}

export interface WorkspaceView {
  displayName: string
  initials: string
  shown: WorkspaceEntry[]
  personal: WorkspaceEntry | undefined
  personalActive: boolean
  activeId: string | undefined
  workspaceName: string
  workspacePicture: string | null
  workspaceInitial: string
}

/** What the account menu shows of the profile and the workspaces. */
export function workspaceView(list: OrganisationsList | undefined, profile: Profile | undefined, personalLabel: string): WorkspaceView {
  const names = [profile?.first_name, profile?.last_name].filter((n): n is string => !!n && n.trim() !== '')
  const displayName = names.length ? names.join(' ') : 'User'
  const personal = list?.personal_account
  const seen = new Set<string>()
  const shown: WorkspaceEntry[] = []
  for (const o of list?.organisations ?? []) {
    if (personal && o.id === personal.id) continue
    if (seen.has(o.id)) continue
    seen.add(o.id)
    shown.push(o)
  }
  const activeId = list?.active_org_id
  const personalActive = !!personal && personal.id === activeId
  let workspaceName = personalLabel
  let workspacePicture: string | null = null
  if (personalActive) {
    workspacePicture = personal?.picture_url ?? null
  } else {
    const active = shown.find((o) => o.id === activeId)
    if (active) {
      workspaceName = active.name
      workspacePicture = active.picture_url
    }
  }
  return {
    displayName,
    initials: displayName.slice(0, 2).toUpperCase(),
    shown,
    personal,
    personalActive,
    activeId,
    workspaceName,
    workspacePicture,
    workspaceInitial: workspaceName ? workspaceName.charAt(0).toUpperCase() : '?',
  }
}
