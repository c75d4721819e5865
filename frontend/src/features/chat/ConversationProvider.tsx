// Hands the page's conversation store to the pages, the sidebar and the palette.
import { createContext, useContext, useMemo, type ReactNode } from 'react'
import { useLatest } from '@/lib/useLatest'
import { useConversationStore, type ConversationStore } from './conversationStore'
import type { Conversation } from './conversations'

export type ConversationContextValue = ConversationStore

/**
 * What the frame needs of the store: the selection and a few operations. It changes only when the
 * selection does, so the frame (sidebar, dialogs, palette) does not render again with each message.
 */
export interface ConversationSelection {
  currentConversationId: string | null
  isLoaded: boolean
  selectConversation: (id: string) => void
  deleteAllConversations: () => void
  /** The conversations as they stand, for code that reads them on an event rather than showing them. */
  getConversations: () => Conversation[]
}

const ConversationContext = createContext<ConversationContextValue | null>(null)
const SelectionContext = createContext<ConversationSelection | null>(null)

export function useConversationContext(): ConversationContextValue {
  const value = useContext(ConversationContext)
  if (!value) throw new Error('useConversationContext must be used within ConversationProvider')
  return value
}

export function useConversationSelection(): ConversationSelection {
  const value = useContext(SelectionContext)
  if (!value) throw new Error('useConversationSelection must be used within ConversationProvider')
  return value
}

const NOT_SENDING: ReadonlySet<string> = new Set()

/** `sending`: the conversations the chat engine is sending or streaming. */
export function ConversationProvider({ sending = NOT_SENDING, children }: { sending?: ReadonlySet<string>; children: ReactNode }) {
  const store = useConversationStore(sending)
  const getConversations = useLatest(() => store.conversations)
  const { currentConversationId, isLoaded, selectConversation, deleteAllConversations } = store
  const selection = useMemo(
    () => ({ currentConversationId, isLoaded, selectConversation, deleteAllConversations, getConversations }),
    [currentConversationId, isLoaded, selectConversation, deleteAllConversations, getConversations],
  )
  return (
    <SelectionContext.Provider value={selection}>
      <ConversationContext.Provider value={store}>{children}</ConversationContext.Provider>
    </SelectionContext.Provider>
  )
}
