import { toast } from 'sonner'
import { makeTextMessage, type ChatMessage } from '@/features/messages'
import { createSequenceHandlers, voiceForm, type SequenceDeps } from './backendSequences'
import { LOCAL_WRITE_GRACE_MS } from './conversationStore'

/** A page with held messages per conversation and a current selection. */
function page(current: string | null = 'c1', held: Record<string, ChatMessage[]> = {}) {
  const store = new Map(Object.entries(held))
  let made = 0
  const deps: SequenceDeps = {
    currentConversationIdRef: { current },
    messagesRef: { current: current ? (store.get(current) ?? []) : [] },
    messagesOf: (id) => store.get(id) ?? [],
    startNewConversation: vi.fn(() => {
      const id = `new${++made}`
      deps.currentConversationIdRef.current = id
      return id
    }),
    updateMessages: (messages, id) => {
      store.set(id ?? deps.currentConversationIdRef.current!, messages)
      if ((id ?? deps.currentConversationIdRef.current) === deps.currentConversationIdRef.current) deps.messagesRef.current = messages
    },
    selectConversation: vi.fn(),
    navigateToChat: vi.fn(),
    invalidateConversations: vi.fn(),
    wsRef: { current: null },
    ownRequestIds: new Set(),
    ownSequenceIds: new Set(),
  }
  const h = createSequenceHandlers(() => deps)
  const texts = (id: string) => (store.get(id) ?? []).map((m) => [m.role, m.parts.map((p) => (p as { text: string }).text).join('')])
  return { deps, h, store, texts }
}

const existing = [makeTextMessage('user', 'earlier')]

describe('backend sequences', () => {
  it('an external sequence that arrives while the page streams its own answer is shown', () => {
    const { deps, h, texts } = page('c1', { c1: existing })
    deps.ownRequestIds = new Set(['req_own'])
    deps.ownRequestTexts = new Set(['my own question'])
    h.onNewSequence({ sequence_id: 'ext', message: 'from phone', source: 'external' })
    h.onSequenceChunk({ sequence_id: 'ext', chunk: 'Hel' })
    h.onSequenceChunk({ sequence_id: 'ext', chunk: 'lo' })
    expect(texts('c1')).toEqual([['user', 'earlier'], ['user', 'from phone'], ['assistant', 'Hello']])
    h.onSequenceDone({ sequence_id: 'ext', full_response: 'Hello!' })
    expect(texts('c1').at(-1)).toEqual(['assistant', 'Hello!'])
    expect(deps.invalidateConversations).toHaveBeenCalled()
  })

  it.each([
    { case: 'by its request id', request_id: 'req_own' as string | undefined },
    { case: 'without a request id, by its text', request_id: undefined },
  ])("the echo of the page's own request is ignored with its chunks: $case", ({ request_id }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { deps, h, texts } = page('c1', { c1: existing })
    deps.ownRequestIds = new Set(['req_own'])
    deps.ownRequestTexts = new Set(['hi'])
    h.onNewSequence({ sequence_id: 'mine', message: 'hi', source: 'external', request_id })
    h.onSequenceChunk({ sequence_id: 'mine', chunk: 'x' })
    h.onSequenceDone({ sequence_id: 'mine', full_response: 'x' })
    expect(texts('c1')).toEqual([['user', 'earlier']])
    expect(deps.ownSequenceIds.has('mine')).toBe(true)
    expect(warn).toHaveBeenCalledWith('No conversation found for sequence:', 'mine')
    warn.mockRestore()
  })

  it('force_new opens a conversation holding only the two new messages', () => {
    const { h, texts, deps } = page('c1', { c1: existing })
    h.onNewSequence({ sequence_id: 's', message: 'spoken', source: 'voice', force_new: true })
    expect(deps.startNewConversation).toHaveBeenCalledWith(false)
    expect(texts('new1')).toEqual([['user', 'spoken'], ['assistant', '']])
    expect(texts('c1')).toEqual([['user', 'earlier']])
  })

  it("a channel's sequence goes to the conversation the backend keeps it in, which is read again after its end", () => {
    vi.useFakeTimers()
    const { h, texts, deps } = page('c1', { c1: existing, tg: existing })
    h.onNewSequence({ sequence_id: 's', message: 'from Telegram', source: 'telegram', conversation_id: 'tg' })
    expect(deps.selectConversation).toHaveBeenCalledWith('tg')
    expect(deps.navigateToChat).toHaveBeenCalledWith('tg')
    h.onSequenceChunk({ sequence_id: 's', chunk: 'Four.' })
    expect(texts('tg')).toEqual([['user', 'earlier'], ['user', 'from Telegram'], ['assistant', 'Four.']])
    expect(texts('c1')).toEqual([['user', 'earlier']])
    h.onSequenceDone({ sequence_id: 's', full_response: 'Four.' })
    expect(deps.invalidateConversations).not.toHaveBeenCalledWith('tg')
    vi.advanceTimersByTime(LOCAL_WRITE_GRACE_MS + 100)
    expect(deps.invalidateConversations).toHaveBeenCalledWith('tg')
    vi.useRealTimers()
  })

  it('chunks keep going to their own conversation after the user selects another', () => {
    const { h, texts, deps } = page('c1', { c1: existing, c2: existing })
    h.onNewSequence({ sequence_id: 's', message: 'q', source: 'external' })
    deps.currentConversationIdRef.current = 'c2'
    h.onSequenceChunk({ sequence_id: 's', chunk: 'a' })
    expect(texts('c1').at(-1)).toEqual(['assistant', 'a'])
    expect(texts('c2')).toEqual([['user', 'earlier']])
  })

  it('ignores task sequences and tracks others only to refresh the list', () => {
    const { h, texts, deps } = page('c1', { c1: existing })
    h.onNewSequence({ sequence_id: 't', message: 'run', source: 'task' })
    h.onNewSequence({ sequence_id: 'w', message: 'hey', source: 'whatsapp' })
    h.onSequenceChunk({ sequence_id: 'w', chunk: 'x' })
    h.onSequenceDone({ sequence_id: 'w', full_response: 'x' })
    expect(texts('c1')).toEqual([['user', 'earlier']])
    expect(deps.invalidateConversations).toHaveBeenCalledTimes(1)
  })

  it('empties the table of tracked sequences past 50', () => {
    const { h, texts } = page('c1', {})
    for (let i = 0; i <= 51; i++) h.onNewSequence({ sequence_id: `s${i}`, message: `m${i}`, source: 'external' })
    h.onSequenceChunk({ sequence_id: 's0', chunk: 'late' })
    expect(texts('c1').some(([, t]) => t === 'late')).toBe(false)
    h.onSequenceChunk({ sequence_id: 's51', chunk: 'kept' })
    expect(texts('c1').at(-1)).toEqual(['assistant', 'kept'])
  })

  it('a voice trigger and its answer fill the current conversation', async () => {
    const { h, texts } = page('c1', { c1: existing })
    h.onVoiceTrigger({ wake_id: 'w1', transcription: '[09:15] open the plan\n\n second line ', timestamp: '' })
    await new Promise((r) => setTimeout(r, 0))
    h.onVoiceTriggerResponse({ wake_id: 'w1', response: 'Opening it.', timestamp: '' })
    expect(texts('c1')).toEqual([
      ['user', 'earlier'],
      ['user', '🎙️ **Parole detectee**\n\n> 🕐 `09:15` — *open the plan*\n> *second line*'],
      ['assistant', 'Opening it.'],
    ])
  })

  it('cuts a task summary to 100 characters', () => {
    const success = vi.spyOn(toast, 'success').mockImplementation(() => 1)
    page().h.onTaskFired({ task_id: 't', title: 'Daily', result_summary: 'y'.repeat(150), success: true })
    expect(success).toHaveBeenCalledWith('Daily', { description: `${'y'.repeat(100)}...` })
    success.mockRestore()
  })

  it('writes an empty transcript as the short voice form', () => expect(voiceForm(' \n ')).toBe('🎙️ *(parole detectee)*'))

  it('the wake word starts the listening state; a spoken request that arrives ends it', () => {
    const { deps, h } = page('c1', { c1: existing })
    const setSttActive = vi.fn()
    deps.setSttActive = setSttActive
    h.onWakeWordDetected()
    expect(setSttActive.mock.calls).toEqual([[true]])
    h.onNewSequence({ sequence_id: 'ext', message: 'from phone', source: 'external' })
    expect(setSttActive.mock.calls).toEqual([[true]])
    h.onNewSequence({ sequence_id: 'v1', message: 'spoken', source: 'voice' })
    h.onVoiceTrigger({ wake_id: 'w1', transcription: 'hello', timestamp: '' })
    expect(setSttActive.mock.calls).toEqual([[true], [false], [false]])
  })
})
