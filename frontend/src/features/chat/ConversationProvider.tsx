// Hands the page's conversation store to the pages, the sidebar and the palette.
import { createContext, useContext, type ReactNode } from 'react'
import { useConversationStore, type ConversationStore } from './conversationStore'

export type ConversationContextValue = ConversationStore

const ConversationContext = createContext<ConversationContextValue | null>(null)

export function useConversationContext(): ConversationContextValue {
  const value = useContext(ConversationContext)
  if (!value) throw new Error('useConversationContext must be used within ConversationProvider')
  return value
}

const NOT_SENDING: ReadonlySet<string> = new Set()

/** `sending`: the conversations the chat engine is sending or streaming. */
export function ConversationProvider({ sending = NOT_SENDING, children }: { sending?: ReadonlySet<string>; children: ReactNode }) {
  const store = useConversationStore(sending)
  return <ConversationContext.Provider value={store}>{children}</ConversationContext.Provider>
}
