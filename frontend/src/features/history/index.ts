// What the other areas use of the conversation history.
export { ConversationHistory } from './ConversationHistory'
export { flattenGroups, groupConversations } from './grouping'
