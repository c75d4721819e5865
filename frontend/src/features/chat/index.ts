// What the other areas use of the chat: the conversation store, the layout state and the windows.
export { ChatCardsWindow } from './ChatCardsWindow'
export { ChatInfrastructure } from './ChatInfrastructure'
export { useChatActions, useChatStatus, useUIContext } from './chatContexts'
export { useConversationContext, type ConversationContextValue } from './ConversationProvider'
export { flagsBody, type Conversation, type ConversationSummary } from './conversations'
export { QuickChatWindow } from './QuickChatWindow'
