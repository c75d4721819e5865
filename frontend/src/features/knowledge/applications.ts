// Applications and repository status (the sidebar reads these).
import { useQuery } from '@tanstack/react-query'
import { applicationGitStatusOptions, applicationOptions, applicationsOptions, repoGitStatusOptions } from './api'

export type { Application, GitFileChange, GitStatus } from './api'

export const useApplications = () => useQuery(applicationsOptions())

export const useApplication = (name: string, enabled = true) => useQuery({ ...applicationOptions(name), enabled: enabled && name !== '' })

export const useApplicationGitStatus = (name: string, enabled = true) =>
  useQuery({ ...applicationGitStatusOptions(name), enabled: enabled && name !== '' })

export const useRepoGitStatus = (path: string, enabled = true) =>
  useQuery({ ...repoGitStatusOptions(path), enabled: enabled && path !== '' })
