// What the other areas use of workspaces and the profile.
export { AccountMenu } from './AccountMenu'
export { organisationKeys } from './api'
export { useProfile, useRemoveProfilePicture, useUpdateProfile, useUploadProfilePicture, type Profile } from './hooks'
export {
  useDeleteOrganisation,
  useDeleteOrganisationImage,
  useLeaveOrganisation,
  useOrganisation,
  useUpdateOrganisation,
  useUpdateOrganisationColor,
  useUploadOrganisationImage,
  type Organisation,
} from './hooks'
export { WorkspaceScope } from './WorkspaceScope'
