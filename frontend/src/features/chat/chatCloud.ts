// What the chat needs of the cloud and the backend: the organisation it speaks for (the active organisation,
// else the signed-in user), the access token, the cloud chat address and whether the backend is up; and the
// refreshes when the backend turns healthy and when the sign-in turns authenticated.
import { useQueryClient } from '@tanstack/react-query'
import { useEffect } from 'react'
import { useAuthStatus, useCloudConfig } from '@/features/auth'
import { useOrganisation } from '@/features/organisations'
import { settingsKeys, useHealth } from '@/lib/settings'
import { useWorkspaceId } from '@/lib/workspace'
import { conversationKeys } from './api'

export interface ChatCloud {
  orgId: string
  accessToken: string
  /** The cloud chat address; requests go to the backend without one. */
  tolmarChatUrl: string | null
  isConnected: boolean
}

export function useChatCloud(): ChatCloud {
  const client = useQueryClient()
  const workspaceId = useWorkspaceId() ?? ''
  const organisation = useOrganisation().data
  const auth = useAuthStatus().data
  const cloud = useCloudConfig().data as { access_token?: string } | undefined
  const isConnected = (useHealth().data as { status?: string } | undefined)?.status === 'healthy'
  const authenticated = auth?.authenticated === true

  // a read already under way is not started again
  useEffect(() => {
    if (isConnected) void client.invalidateQueries({ queryKey: conversationKeys.all(workspaceId) }, { cancelRefetch: false })
  }, [isConnected, client, workspaceId])
  useEffect(() => {
    if (authenticated) void client.invalidateQueries({ queryKey: settingsKeys.all }, { cancelRefetch: false })
  }, [authenticated, client])

  return {
    orgId: organisation?.id || auth?.user_id || '',
    accessToken: cloud?.access_token ?? '',
    tolmarChatUrl: auth?.tolmar_chat_url || null,
    isConnected,
  }
}
