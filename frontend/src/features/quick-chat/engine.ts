// The bar's chat runtime (conversation store, chat engine, /ws socket, dictation) is a chunk of its own:
// it loads a moment after the bar's first paint, or at once when the bar is first used. Until it is
// there the bar draws from an idle runtime whose actions wait for the real one and then run in order.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react'
import type { Conversation } from '@/features/chat'
import type { DictationConsumer } from '@/features/media'
import type { ChatMessage } from '@/features/messages'
import type { BarRuntime, EngineProps } from './barRuntime'

/** After the first paint the engine loads anyway, so the bar's first use finds it there. */
export const ENGINE_AFTER_MS = 300

type Engine = ComponentType<EngineProps>
type Loader = () => Promise<{ default: Engine }>
const loadChunk: Loader = () => import('./QuickChatEngine')
const loads = new WeakMap<Loader, { engine?: Engine; loading?: Promise<Engine> }>()

/** Loads the engine's chunk once; a failed load is tried again with the next use. */
function loadEngine(load: Loader): Promise<Engine> {
  let state = loads.get(load)
  if (!state) loads.set(load, (state = {}))
  const { engine } = state
  if (engine) return Promise.resolve(engine)
  const held = state
  held.loading ??= load().then(
    (module) => (held.engine = module.default),
    (error: unknown) => {
      held.loading = undefined
      throw error
    },
  )
  return held.loading
}

const NO_MESSAGES: ChatMessage[] = []
const NO_CONVERSATIONS: Conversation[] = []
const nothing = () => {}

/**
 * The bar's runtime: the engine's once it has published one, else an idle one (nothing streams, no
 * recent chats, no dictation) whose actions are kept until the engine is there. `engine` is the element
 * to render (null until loaded); `whenLive` runs a step with the live runtime, now or once it is there.
 */
export function useBarRuntime(consumer: DictationConsumer, load: Loader = loadChunk) {
  const [Loaded, setLoaded] = useState<Engine | undefined>(() => loads.get(load)?.engine)
  const [live, setLive] = useState<BarRuntime | null>(null)
  const liveRef = useRef<BarRuntime | null>(null)
  const waiting = useRef<((runtime: BarRuntime) => void)[]>([])
  const consumerRef = useRef<DictationConsumer>(consumer)
  useEffect(() => {
    consumerRef.current = consumer
  })
  const mounted = useRef(true)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  const want = useCallback(() => {
    loadEngine(load).then(
      (module) => mounted.current && setLoaded(() => module),
      (error: unknown) => console.error('[QuickChat] the chat runtime could not load; the next use tries again', error),
    )
  }, [load])

  useEffect(() => {
    const timer = setTimeout(want, ENGINE_AFTER_MS)
    return () => clearTimeout(timer)
  }, [want])

  const whenLive = useCallback(
    (step: (runtime: BarRuntime) => void) => {
      if (liveRef.current) step(liveRef.current)
      else {
        waiting.current.push(step)
        want()
      }
    },
    [want],
  )

  const onRuntime = useCallback((runtime: BarRuntime) => {
    const first = liveRef.current === null
    liveRef.current = runtime
    setLive(runtime)
    if (first) for (const step of waiting.current.splice(0)) step(runtime)
  }, [])

  const idle = useMemo<BarRuntime>(
    () => ({
      sendMessage: (text, options) => whenLive((r) => r.sendMessage(text, options)),
      handleNewChat: () => whenLive((r) => r.handleNewChat()),
      stopGeneration: nothing,
      selectConversation: (id) => whenLive((r) => r.selectConversation(id)),
      isLoading: false,
      messages: NO_MESSAGES,
      conversations: NO_CONVERSATIONS,
      dictation: {
        isListening: false,
        isSupported: false,
        transcript: '',
        interimTranscript: '',
        startListening: () => whenLive((r) => r.dictation.startListening()),
        stopListening: nothing,
        toggleListening: () => whenLive((r) => r.dictation.toggleListening()),
        resetTranscript: nothing,
      },
    }),
    [whenLive],
  )

  return { runtime: live ?? idle, whenLive, want, Engine: Loaded, onRuntime, consumerRef }
}
