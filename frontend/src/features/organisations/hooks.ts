// Workspaces (personal account and team organisations) and the user's profile, with the picture kept
// in the cloud data service.
import { useQuery, type QueryKey } from '@tanstack/react-query'
import { useCloudClient, useCloudForAction } from '@/features/auth'
import { useInvalidating } from '@/lib/mutations'
import { settingsKeys } from '@/lib/settings'
import { WORKSPACE_ROOT } from '@/lib/workspace'
import {
  createOrganisation,
  deleteOrganisation,
  deleteOrganisationImage,
  leaveOrganisation,
  organisationKeys,
  organisationOptions,
  organisationsOptions,
  profileOptions,
  switchOrganisation,
  updateOrganisation,
  updateOrganisationColor,
  updateProfile,
  uploadOrganisationImage,
  type OrganisationsList,
  type Profile,
  type WorkspaceEntry,
} from './api'

export type { Organisation, OrganisationsList, Profile, WorkspaceEntry } from './api'

export const ACCOUNT_IMAGE_BUCKET = 'account_image'

export const useOrganisation = () => useQuery(organisationOptions())

export const useUpdateOrganisation = () => useInvalidating(updateOrganisation, [organisationKeys.active])

export const useUpdateOrganisationColor = () => useInvalidating(updateOrganisationColor, [organisationKeys.active])

export const useUploadOrganisationImage = () => useInvalidating(uploadOrganisationImage, [organisationKeys.active])

export const useDeleteOrganisationImage = () => useInvalidating(deleteOrganisationImage, [organisationKeys.active])

/** What leaving or deleting the active organisation changes: the records and the settings. */
const MEMBERSHIP_REFRESHES: QueryKey[] = [organisationKeys.active, organisationKeys.list, settingsKeys.all]

export const useDeleteOrganisation = () => useInvalidating(deleteOrganisation, MEMBERSHIP_REFRESHES)

export const useLeaveOrganisation = () => useInvalidating(leaveOrganisation, MEMBERSHIP_REFRESHES)

export const useOrganisations = () => useQuery(organisationsOptions())

export const useCreateOrganisation = () =>
  useInvalidating(createOrganisation, [organisationKeys.list, organisationKeys.active])

/** After a switch the records, the settings, everything under the workspace prefix and the account's cloud
 * integrations (the connectors' ["orvik-integrations"]) are read again. */
export const SWITCH_REFRESHES: QueryKey[] = [
  organisationKeys.active,
  organisationKeys.list,
  settingsKeys.all,
  WORKSPACE_ROOT,
  ['orvik-integrations'],
]

export const useSwitchOrganisation = () => useInvalidating(switchOrganisation, SWITCH_REFRESHES)

export const useProfile = () => useQuery(profileOptions())

export const useUpdateProfile = () => useInvalidating(updateProfile, [organisationKeys.profile])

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

// Both wait for the data-service library: a file chosen as the page opens must not fail while it loads.
export function useUploadProfilePicture() {
  const cloud = useCloudForAction()
  return useInvalidating(async (file: File) => {
    const { client, config } = await cloud()
    return uploadProfilePicture(client, config?.account_id, file)
  }, [organisationKeys.profile])
}

export function useRemoveProfilePicture() {
  const cloud = useCloudForAction()
  return useInvalidating(async () => {
    const { client, config } = await cloud()
    return removeProfilePicture(client, config?.account_id)
  }, [organisationKeys.profile])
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
export function workspaceView(list: OrganisationsList | undefined, profile: Profile | undefined, personalLabel: string, userLabel = 'User'): WorkspaceView {
  const names = [profile?.first_name, profile?.last_name].filter((n): n is string => !!n && n.trim() !== '')
  const displayName = names.length ? names.join(' ') : userLabel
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
