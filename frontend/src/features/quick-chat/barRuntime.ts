// What passes between the bar and its chat runtime (engine.ts loads the runtime, QuickChatEngine.tsx is it).
import type { RefObject } from 'react'
import type { Conversation, SendOptions } from '@/features/chat'
import type { DictationConsumer, DictationInput } from '@/features/media'
import type { ChatMessage } from '@/features/messages'

/** What the bar reads and calls of the chat and the dictation. */
export interface BarRuntime {
  sendMessage: (text: string, options?: SendOptions) => void
  handleNewChat: () => void
  stopGeneration: () => void
  selectConversation: (id: string) => void
  isLoading: boolean
  messages: ChatMessage[]
  conversations: Conversation[]
  dictation: DictationInput
}

/** The engine component: runs the chat for the bar and hands it each new runtime. */
export interface EngineProps {
  onRuntime: (runtime: BarRuntime) => void
  dictation: RefObject<DictationConsumer>
}
