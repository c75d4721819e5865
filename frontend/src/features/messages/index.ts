// What the other areas use of the message view: the message record and its parsers, the message, the
// side panels and auto-scroll.
export {
  isConversationId,
  makeTextMessage,
  newConversationId,
  newMessageId,
  type ChatMessage,
  type ChatRole,
  type LegacyMessage,
  type MessageImage,
  type MessageMetadata,
  type MessagePart,
  type StoredToolCall,
  type ToolPart,
  type ToolState,
} from './messages'
export { fileNameFromUrl, isToolPart, lastPreviewUrl, parseAssistantText, previewUrls, resolvePreviewUrl, toolPartInfo } from './assistantText'
export {
  documentTitle,
  extractImageMarkers,
  findDocumentPath,
  imageDisplayText,
  linkifyPaths,
  parseAudioMarker,
  parseBatchOutput,
  parseSkillsOutput,
  splitFolderSuffix,
  splitPathReferences,
  stripDisplayMarkers,
  stripToolPrefix,
  type AudioMarker,
  type BatchEntry,
} from './textMarkers'
export { ElementReferenceChip, PathChip, ReferenceText, useOpenPath } from './references'
export { MessageView, type MessageViewProps } from './MessageView'
export { SkillLearnedCard } from './Cards'
export { MessageErrorBoundary } from './MessageErrorBoundary'
export type { TerminalApproval } from './shownParts'
export { documentAcceptTypes, imageAcceptTypes, shortenFileName } from './shownParts'
export { fileIconFor } from './fileIcon'
export { useAutoScroll } from './useAutoScroll'
export { BoundedMarkdown, MarkdownContent, warmMarkdown } from './markdown'
export { PreviewPanel } from './PreviewPanel'
export { CanvasPanel } from './CanvasPanel'
export { clearPreviewHistory, recordPreviewUrl } from './preview'
export { useMessageWindow } from './messageWindow'
