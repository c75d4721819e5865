// The bar's chat runtime, loaded after its first paint (engine.ts): the media providers and the chat's
// infrastructure, with a child that hands the bar what it reads of them.
import { memo, useLayoutEffect, useMemo } from 'react'
import { ChatInfrastructure, useChatActions, useChatMessages, useChatStatus, useConversationContext } from '@/features/chat'
import { MediaProvider, useDictationInput } from '@/features/media'
import type { BarRuntime, EngineProps } from './barRuntime'

function Publish({ onRuntime, dictation }: EngineProps) {
  const { sendMessage, handleNewChat, stopGeneration } = useChatActions()
  const { isLoading } = useChatStatus()
  const { messages } = useChatMessages()
  const { conversations, selectConversation } = useConversationContext()
  const { isListening, isSupported, transcript, interimTranscript, startListening, stopListening, toggleListening, resetTranscript } = useDictationInput({
    onResult: (text, isFinal) => dictation.current.onResult?.(text, isFinal),
    onComplete: (text, second) => dictation.current.onComplete?.(text, second),
    onError: (message) => dictation.current.onError?.(message),
  })
  const runtime = useMemo<BarRuntime>(
    () => ({
      sendMessage,
      handleNewChat,
      stopGeneration,
      selectConversation,
      isLoading,
      messages,
      conversations,
      dictation: { isListening, isSupported, transcript, interimTranscript, startListening, stopListening, toggleListening, resetTranscript },
    }),
    [sendMessage, handleNewChat, stopGeneration, selectConversation, isLoading, messages, conversations, isListening, isSupported, transcript, interimTranscript, startListening, stopListening, toggleListening, resetTranscript],
  )
  // in the same commit, so the bar never draws a step behind the chat
  useLayoutEffect(() => onRuntime(runtime), [onRuntime, runtime])
  return null
}

function QuickChatEngine(props: EngineProps) {
  return (
    <MediaProvider>
      <ChatInfrastructure>
        <Publish {...props} />
      </ChatInfrastructure>
    </MediaProvider>
  )
}

export default memo(QuickChatEngine)
