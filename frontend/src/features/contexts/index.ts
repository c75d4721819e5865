// What the other areas use of the contexts area: the records and hooks, the retrieval the chat calls
// before sending, and the manager's dialog the app shell mounts.
export {
  contextDocumentExtensions,
  contextKeys,
  retrieveContexts,
  type Context,
  type ContextHit,
  type ContextSource,
  type SavedAction,
} from './api'
export {
  cachedConversationContexts,
  useAddContextSource,
  useAttachContext,
  useContextDetail,
  useContexts,
  useConversationContexts,
  useCreateContext,
  useDeleteContext,
  useDetachContext,
  useRemoveContextSource,
  useReprocessContextSource,
  useSavedActions,
  useUpdateContext,
} from './hooks'
export { ContextsDialog } from './ContextsDialog'
