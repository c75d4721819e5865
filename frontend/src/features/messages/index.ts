// What the other areas use of the message view: the message, the side panels and auto-scroll.
export { MessageView, type MessageViewProps } from './MessageView'
export type { TerminalApproval } from './layout'
export { useAutoScroll } from './useAutoScroll'
export { MarkdownContent, warmMarkdown } from './markdown'
export { PreviewPanel } from './PreviewPanel'
export { CanvasPanel } from './CanvasPanel'
export { clearPreviewHistory, recordPreviewUrl } from './preview'
export { useMessageWindow } from './messageWindow'
