// What the other areas use of the chat: the conversation store, the layout state and the windows.
export { ChatInfrastructure } from './ChatInfrastructure'
export { useChatActions, useChatIntegrations, useChatMessages, useChatStatus, useUIContext } from './chatContexts'
export { useConversationContext, useConversationSelection, type ConversationContextValue, type ConversationSelection } from './ConversationProvider'
export { flagsBody, shownConversationTitle, useConversation, type Conversation, type ConversationSummary } from './conversations'
export { useChatEngine, type SendOptions } from './chatEngine'
export { toChatMessages } from './conversion'
