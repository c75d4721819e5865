import type { ReactNode } from 'react'
import { useTheme } from '@/lib/settings'

/**
 * Chat engine, /ws socket, approvals and navigation. Until the chat area is built it only
 * keeps the window's theme in step with the settings.
 */
export function ChatInfrastructure({ children }: { children: ReactNode }) {
  useTheme()
  return <>{children}</>
}
