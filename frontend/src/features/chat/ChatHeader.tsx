// The bar above a shown conversation: its type, title (rename, delete), repository changes, sources,
// model, documents produced, the artifact toggle and new chat.
import { BookOpen, ChatCircle, Code, Plus, SidebarSimple } from '@phosphor-icons/react'
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef } from 'react'
import { Button } from '@/components/ui/button'
import { Kbd, KbdGroup } from '@/components/ui/kbd'
import { WithTooltip } from '@/components/ui/tooltip'
import { useConversationContexts } from '@/features/contexts'
import { fileNameFromUrl, isToolPart, previewUrls, toolPartInfo, type ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { useSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { useChatStatus, useSettingsContext, useUIContext } from './chatContexts'
import { ChatTypeMenu, DocumentsMenu, GitStatus, SourcesMenu, TitleMenu } from './ChatHeaderParts'
import { classifyChatType, conversationSources, type ChatType } from './chatType'
import { headerModelLabel } from './composerLogic'
import { providerConfigured } from './models'
import { useConversationContext } from './ConversationProvider'

const TYPE_ICONS: Record<ChatType, typeof Code> = { code: Code, docs: BookOpen, general: ChatCircle }
const NO_MESSAGES: ChatMessage[] = []
const NO_SOURCES: string[] = []
const NO_CONTEXTS: never[] = []
const primaryLabel = () => (typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform) ? '⌘' : 'Ctrl')

/** The documents the conversation produced (preview markers), most recent last, each once. */
export function producedDocuments(messages: readonly ChatMessage[]): { url: string; title: string }[] {
  const seen = new Map<string, string>()
  const take = (text: string) => {
    if (!text.includes('PREVIEW:')) return
    for (const url of previewUrls(text)) {
      seen.delete(url)
      seen.set(url, fileNameFromUrl(url))
    }
  }
  for (const m of messages)
    for (const part of m.parts) {
      if (isToolPart(part)) {
        const out = toolPartInfo(part).output
        if (out != null) take(typeof out === 'string' ? out : JSON.stringify(out))
      } else if (part.type === 'text') take((part as { text: string }).text)
    }
  return [...seen].map(([url, title]) => ({ url, title }))
}

export function ChatHeader({ messages, onNewChat }: { messages: ChatMessage[]; onNewChat: () => void }) {
  const { t } = useI18n()
  const { currentConversation: conv, currentConversationId, setChatType, renameConversation, deleteConversation } = useConversationContext()
  const { selectedModel } = useSettingsContext()
  const settings = useSettings()
  const ui = useUIContext()
  const { chatStatus } = useChatStatus()
  const contexts = useConversationContexts(conv?.id)
  const contextList = contexts.data ?? NO_CONTEXTS
  const typed = useRef(new Set<string>())

  // What the bar reads from the messages (type guess, repository, documents) follows one render behind
  // them, so that an opened conversation's rows paint first; another conversation's messages are never read.
  const current = useMemo(() => ({ id: currentConversationId, messages }), [currentConversationId, messages])
  const later = useDeferredValue(current)
  const read = later.id === currentConversationId ? later.messages : NO_MESSAGES

  const generating = chatStatus === 'streaming' || chatStatus === 'submitted'
  const convId = conv?.id
  const pickType = useCallback((type: ChatType | null) => convId && setChatType(convId, type), [convId, setChatType])
  const guessed = useMemo(() => classifyChatType(conv, read, contextList.length), [conv, read, contextList.length])
  const stored = (conv?.chatType ?? null) as ChatType | 'auto' | null
  const effective: ChatType = stored && stored !== 'auto' ? stored : guessed

  // A guess other than "general" is stored once per conversation, when no reply is being generated.
  useEffect(() => {
    if (!conv || generating || read.length === 0 || (stored && stored !== 'auto') || typed.current.has(conv.id)) return
    if (guessed === 'general') return
    typed.current.add(conv.id)
    setChatType(conv.id, guessed)
  }, [conv, generating, read.length, stored, guessed, setChatType])

  const sources = useMemo(() => (effective === 'docs' ? conversationSources(read, contextList.map((c) => c.name)) : NO_SOURCES), [effective, read, contextList])
  const docs = useMemo(() => producedDocuments(read), [read])
  const modelId = conv?.model || selectedModel
  const model = settings.data?.available_models?.find((m) => m.id === modelId)
  // a model no configured endpoint serves is not named (before any is set up, none is)
  const served = !!model && providerConfigured(settings.data?.configured_providers, model.provider)

  return (
    <div data-testid="chat-header" data-chat-type={effective} className="@container flex h-12 shrink-0 items-center gap-2 border-b px-4 text-sm">
      <ChatTypeMenu effective={effective} stored={stored} icon={TYPE_ICONS[effective]} onPick={pickType} />
      <span className="shrink-0 text-muted-foreground">/</span>
      <TitleMenu id={conv?.id} title={conv?.title ?? ''} onRename={renameConversation} onDelete={deleteConversation} />
      <GitStatus conv={conv} effective={effective} read={read} />
      <SourcesMenu sources={sources} />
      {served && (
        <span data-testid="chat-model-badge" className="hidden shrink-0 whitespace-nowrap rounded-full bg-muted px-2 py-0.5 text-xs @2xl:inline">
          {headerModelLabel(model.name || modelId)}
        </span>
      )}
      <div className="flex-1" />
      <DocumentsMenu docs={docs} />
      {ui.artifactUrl && (
        <Button variant="ghost" size="icon-sm" aria-label={t('chat.artifactPanel')} title={t('chat.artifactPanel')} className={cn(ui.isArtifactOpen && 'bg-muted')} onClick={() => ui.setIsArtifactOpen(!ui.isArtifactOpen)}>
          <SidebarSimple />
        </Button>
      )}
      <NewChatButton onNewChat={onNewChat} />
    </div>
  )
}

const NewChatButton = memo(function NewChatButton({ onNewChat }: { onNewChat: () => void }) {
  const { t } = useI18n()
  return (
    <WithTooltip
      side="bottom"
      label={
        <span className="flex items-center gap-2" data-testid="chat-new-tooltip">
          {t('chat.newChat')}
          <KbdGroup>
            <Kbd>{primaryLabel()}</Kbd>
            <Kbd>J</Kbd>
          </KbdGroup>
        </span>
      }
    >
      <Button variant="ghost" size="icon-sm" aria-label={t('chat.newChat')} data-testid="chat-new" onClick={onNewChat}>
        <Plus />
      </Button>
    </WithTooltip>
  )
})
