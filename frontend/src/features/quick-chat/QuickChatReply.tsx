// The bar's reply pane: a drag strip on top, then the bar's chat through the message view; a link to a
// page of the interface opens it in the main window.
import { ArrowDown } from '@phosphor-icons/react'
import { useRef } from 'react'
import type { ChatMessage } from '@/features/messages'
import { MessageView, useAutoScroll } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { NavigationContext, type Navigation } from '@/lib/navigation'
import { openPageInMainWindow } from './actions'

const noEdit = () => {}
const mainWindowPages: Navigation = { pathname: '/', navigate: (to) => void openPageInMainWindow(to) }

export default function QuickChatReply({ messages, isLoading }: { messages: ChatMessage[]; isLoading: boolean }) {
  const { t } = useI18n()
  const ref = useRef<HTMLDivElement>(null)
  const shown = messages.filter((m) => m.role !== 'system')
  const last = shown[shown.length - 1]
  const { showNewMessages, scrollToBottom } = useAutoScroll({ containerRef: ref, deps: [shown, last?.parts.length], isStreaming: isLoading })
  return (
    <NavigationContext.Provider value={mainWindowPages}>
      <div className="relative flex min-h-0 flex-1 flex-col">
        <div data-wyk-drag-region className="flex h-4 shrink-0 cursor-grab items-center justify-center">
          <div data-wyk-drag-region className="h-1 w-8 rounded-full bg-muted-foreground/30" />
        </div>
        <div ref={ref} data-testid="quick-chat-reply" className="min-h-0 flex-1 overflow-y-auto px-4 pb-2">
          {shown.length === 0 ? (
            <div className="py-4 text-sm text-muted-foreground">{t('quickChat.sending')}</div>
          ) : (
            shown.map((m) => (
              <MessageView
                key={m.id}
                message={m}
                isLastAssistant={m === last && m.role === 'assistant'}
                isLoading={m === last && m.role === 'assistant' && isLoading}
                onEdit={noEdit}
              />
            ))
          )}
        </div>
        {showNewMessages && (
          <button
            type="button"
            className="absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs shadow"
            onClick={() => scrollToBottom('smooth')}
          >
            <ArrowDown className="size-3" /> {t('quickChat.newMessages')}
          </button>
        )}
      </div>
    </NavigationContext.Provider>
  )
}
