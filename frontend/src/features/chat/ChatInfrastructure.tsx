import { useEffect, type ReactNode } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { appEvents, subscribe } from '@/lib/appEvents'
import { paths, ROUTES } from '@/lib/routes'
import { useTheme } from '@/lib/settings'
import { ChatActionsProvider, ChatStatusProvider, UIProvider } from './chatContexts'
import { ConversationProvider, useConversationContext } from './ConversationProvider'

function isUtilityPage(): boolean {
  const hash = typeof window !== 'undefined' ? window.location.hash : ''
  return hash.startsWith('#/quick') || hash.startsWith('#/cards')
}

/** In the main window, "wyk:focus-conversation" selects the conversation and opens the chat on it. */
function FocusConversation() {
  const { selectConversation } = useConversationContext()
  const navigate = useNavigate()
  const { pathname } = useLocation()
  useEffect(() => {
    if (isUtilityPage()) return
    return subscribe(
      appEvents.onFocusConversation((id) => {
        if (!id) return
        selectConversation(id)
        if (!window.location.pathname.startsWith(ROUTES.chat)) navigate(paths.conversation(id))
      }),
    )
  }, [selectConversation, navigate, pathname])
  return null
}

/**
 * Conversation store, layout state and the /ws socket of the main window and the quick-chat bar; it
 * keeps the window's theme in step with the settings. The chat engine itself comes with the chat area.
 */
export function ChatInfrastructure({ children }: { children: ReactNode }) {
  useTheme()
  return (
    <ConversationProvider>
      <ChatStatusProvider>
        <ChatActionsProvider>
          <UIProvider>
            <FocusConversation />
            {children}
          </UIProvider>
        </ChatActionsProvider>
      </ChatStatusProvider>
    </ConversationProvider>
  )
}
