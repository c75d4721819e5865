import { act, fireEvent, screen } from '@testing-library/react'
import { useSearchParams } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ChatMessage } from '@/features/messages'
import { renderHookWithApp, renderWithApp } from '@/test/render'
import { ChatErrorBoundary } from './ChatErrorBoundary'
import { MessageList, useConversationAddress, useDisplayedConversation } from './ChatPageParts'
import { ApprovalContext, ChatActionsContext, type ApprovalContextValue, type ChatActionsValue } from './chatContexts'
import { formatThinkingTime, thinkingPlacement } from './thinking'
import { ThinkingIndicator } from './ThinkingIndicator'

const msg = (role: ChatMessage['role'], parts: unknown[] = [], metadata?: ChatMessage['metadata'], id = `${role}-${parts.length}`): ChatMessage =>
  ({ id, role, parts, metadata }) as ChatMessage
const text = (t: string) => ({ type: 'text', text: t })
const tool = (state: string) => ({ type: 'tool-read_file', toolCallId: 'c1', state, input: {} })

describe('thinking indicator', () => {
  it.each([
    ['after the user sends', [msg('user', [text('hi')])], true, 'below'],
    ['an empty answer', [msg('user'), msg('assistant')], true, 'inside'],
    ['while text arrives', [msg('user'), msg('assistant', [text('Hel')])], true, null],
    ['an empty text part', [msg('user'), msg('assistant', [text('')])], true, 'inside'],
    ['while a tool runs', [msg('user'), msg('assistant', [tool('input-available')])], true, null],
    ['a tool finished with no text after it', [msg('user'), msg('assistant', [text('a'), tool('output-available')])], true, 'inside'],
    ['a tool failed', [msg('user'), msg('assistant', [tool('output-error')])], true, 'inside'],
    ['reasoning last', [msg('user'), msg('assistant', [{ type: 'reasoning', text: 'hm' }])], true, 'inside'],
    ['nothing generated', [msg('user', [text('hi')])], false, null],
    ['an empty list', [], true, null],
  ])('%s', (_name, messages, generating, placement) => {
    expect(thinkingPlacement(messages as ChatMessage[], generating as boolean)).toBe(placement)
  })

  it.each([
    [0, '0.0s'],
    [12_340, '12.3s'],
    [59_990, '59.9s'],
    [60_000, '1m 0.0s'],
    [65_000, '1m 5.0s'],
    [185_400, '3m 5.4s'],
  ])('%i ms reads %s', (ms, shown) => expect(formatThinkingTime(ms)).toBe(shown))
  it.each([
    [12_340, '12,3\u00a0s'],
    [65_000, '1\u00a0min 5,0\u00a0s'],
  ])('%i ms reads %s in French', (ms, shown) => expect(formatThinkingTime(ms, 'fr')).toBe(shown))

  describe('timer', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())
    it('counts from its first showing, every 100 ms', () => {
      renderWithApp(<ThinkingIndicator />)
      expect(screen.getByText('Thinking…')).toBeInTheDocument()
      act(() => vi.advanceTimersByTime(12_300))
      expect(screen.getByTestId('thinking-time')).toHaveTextContent('12.3s')
      act(() => vi.advanceTimersByTime(47_700))
      expect(screen.getByTestId('thinking-time')).toHaveTextContent('1m 0.0s')
    })
    it('pulses the dots from the same clock, lagging along the diagonals', () => {
      renderWithApp(<ThinkingIndicator />)
      const opacities = () => [...screen.getByRole('status').querySelectorAll('[aria-hidden] > span')].map((d) => Number((d as HTMLElement).style.opacity))
      // the middle row's first dot leads; the top left one is 90 ms behind
      expect(opacities()[3]).toBeCloseTo(0.25)
      act(() => vi.advanceTimersByTime(300))
      const [corner, , , lead] = opacities()
      expect(lead).toBeGreaterThan(0.95)
      expect(corner).toBeLessThan(lead)
      act(() => vi.advanceTimersByTime(400))
      expect(opacities()[3]).toBeLessThan(0.4)
    })
    it('keeps the time of a spell it continues', () => {
      renderWithApp(<ThinkingIndicator since={Date.now() - 5_000} />)
      act(() => vi.advanceTimersByTime(100))
      expect(screen.getByTestId('thinking-time')).toHaveTextContent('5.1s')
    })
  })
})

function Boom({ fail }: { fail: boolean }): React.ReactNode {
  if (fail) throw new Error('bad message')
  return <p>conversation</p>
}

describe('chat error boundary', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined))
  afterEach(() => vi.restoreAllMocks())
  const ui = (id: string | null, fail: boolean, onNewChat = vi.fn()) => (
    <ChatErrorBoundary conversationId={id} onNewChat={onNewChat}>
      <Boom fail={fail} />
    </ChatErrorBoundary>
  )

  it('offers a reload, then after a second failure of the same conversation only a new chat', () => {
    renderWithApp(ui('a', true))
    expect(screen.getByText('Failed to load conversation')).toBeInTheDocument()
    expect(screen.getByText('This conversation could not be displayed. It may contain corrupted data.')).toBeInTheDocument()
    expect(console.error).toHaveBeenCalledWith('[ChatErrorBoundary] Conversation render error:', expect.any(Error), expect.anything())
    fireEvent.click(screen.getByText('Reload conversation'))
    expect(screen.getByText(/repeatedly failed to load/)).toBeInTheDocument()
    expect(screen.queryByText('Reload conversation')).toBeNull()
    expect(screen.getByText('Start new chat')).toBeInTheDocument()
  })

  it('a reload that renders well shows the conversation again', () => {
    let fail = true
    function Flaky(): React.ReactNode {
      if (fail) throw new Error('once')
      return <p>conversation</p>
    }
    renderWithApp(
      <ChatErrorBoundary conversationId="a" onNewChat={vi.fn()}>
        <Flaky />
      </ChatErrorBoundary>,
    )
    fail = false
    fireEvent.click(screen.getByText('Reload conversation'))
    expect(screen.getByText('conversation')).toBeInTheDocument()
  })

  it('switching to another conversation clears the error; "Start new chat" starts one', () => {
    const onNewChat = vi.fn()
    const view = renderWithApp(ui('a', true, onNewChat))
    view.rerender(ui('b', false, onNewChat))
    expect(screen.getByText('conversation')).toBeInTheDocument()
    view.rerender(ui('c', true, onNewChat))
    fireEvent.click(screen.getByText('Start new chat'))
    expect(onNewChat).toHaveBeenCalledOnce()
  })
})

vi.mock('@/features/messages', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  MessageView: ({ message, isLoading, isLastAssistant }: { message: ChatMessage; isLoading: boolean; isLastAssistant: boolean }) => (
    <span data-testid="view" data-loading={String(isLoading)} data-last={String(isLastAssistant)}>
      {message.id}
    </span>
  ),
}))

describe('message list', () => {
  const actions = { sendMessage: vi.fn(), stopGeneration: vi.fn(), handleEditMessage: vi.fn(), handleRegenerateResponse: vi.fn(), handleRevertToSnapshot: vi.fn(), handleNewChat: vi.fn() } satisfies ChatActionsValue
  const approvals = { pendingApprovals: [], approveTerminalCommand: vi.fn(), rejectTerminalCommand: vi.fn(), submitUserInput: vi.fn(), pendingPlanApprovals: [], approvePlan: vi.fn(), rejectPlan: vi.fn() } satisfies ApprovalContextValue
  const list = (messages: ChatMessage[], props: Partial<Parameters<typeof MessageList>[0]> = {}) =>
    renderWithApp(
      <ChatActionsContext.Provider value={actions}>
        <ApprovalContext.Provider value={approvals}>
          <MessageList messages={messages} start={0} isLoading={false} onOpenArtifact={vi.fn()} onOpenCanvas={vi.fn()} thinking={null} {...props} />
        </ApprovalContext.Provider>
      </ChatActionsContext.Provider>,
    )

  it('renders by source: hidden leaves no block, compaction a pill (0 without a count), a learned skill its card', () => {
    list([
      msg('user', [text('q')], undefined, 'u1'),
      msg('user', [text('secret answer')], { source: 'hidden' }, 'h'),
      msg('system', [], { source: 'compaction', compaction: { compacted_count: 12, kept_count: 4 } }, 'c1'),
      msg('system', [], { source: 'compaction' }, 'c2'),
      msg('assistant', [text('')], { source: 'skill_learned', skill_learned: { title: 'Deploy the site', category: 'coding', tags: ['ci'] } }, 's'),
    ])
    expect(screen.getAllByTestId('chat-message').map((el) => el.getAttribute('data-msg-index'))).toEqual(['0', '2', '3', '4'])
    expect(screen.getAllByTestId('chat-compaction').map((el) => el.textContent)).toEqual(['Conversation compacted — 12 messages summarized', 'Conversation compacted — 0 messages summarized'])
    expect(screen.getByText('Deploy the site').closest('[data-slot="skill-learned-card"]')).not.toBeNull()
    expect(screen.queryByText('secret answer')).toBeNull()
  })

  it('only the message being generated is loading; the indicator shows inside it or below the list', () => {
    const messages = [msg('user', [], undefined, 'u1'), msg('assistant', [text('done')], undefined, 'a1'), msg('user', [], undefined, 'u2'), msg('assistant', [], undefined, 'a2')]
    const view = list(messages, { isLoading: true, thinking: 'inside' })
    expect(screen.getAllByTestId('view').map((el) => [el.textContent, el.dataset.loading, el.dataset.last])).toEqual([
      ['u1', 'false', 'false'],
      ['a1', 'false', 'false'],
      ['u2', 'false', 'false'],
      ['a2', 'true', 'true'],
    ])
    expect(screen.getByTestId('thinking-indicator').closest('[data-msg-id="a2"]')).not.toBeNull()
    view.unmount()
    list(messages.slice(0, 3), { isLoading: true, thinking: 'below' })
    expect(screen.getByTestId('thinking-indicator').closest('[data-testid="chat-message"]')).toBeNull()
  })
})

const store = {
  currentConversationId: null as string | null,
  currentConversation: undefined as { messages: unknown[]; messageCount?: number } | undefined,
  isConversationHydrated: true,
  currentConversationIdRef: { current: null as string | null },
  selectConversation: vi.fn(),
}
vi.mock('./ConversationProvider', () => ({ useConversationContext: () => store }))

describe('displayed conversation', () => {
  it.each([
    ['a direct link before the store selects it', '/chat/?c=x', null, undefined, true, 0, { id: 'x', loading: true }],
    ['selected, its messages not read yet', '/chat/?c=x', 'x', { messages: [], messageCount: 3 }, true, 0, { id: 'x', loading: true }],
    ['selected, not hydrated', '/chat/?c=x', 'x', { messages: [] }, false, 0, { id: 'x', loading: true }],
    ['selected with its messages', '/chat/?c=x', 'x', { messages: [], messageCount: 3 }, true, 3, { id: 'x', loading: false }],
    ['an empty conversation', '/chat/?c=x', 'x', { messages: [], messageCount: 0 }, true, 0, { id: 'x', loading: false }],
    ['no address, no selection: the welcome screen', '/chat/', null, undefined, true, 0, { id: null, loading: false }],
  ])('%s', (_name, route, current, conv, hydrated, count, want) => {
    Object.assign(store, { currentConversationId: current, currentConversation: conv, isConversationHydrated: hydrated })
    const { result } = renderHookWithApp(() => useDisplayedConversation(count), { route })
    expect(result.current).toEqual(want)
  })

  it('forgets the linked id once the store reports a conversation, so a new chat shows the welcome screen', () => {
    Object.assign(store, { currentConversationId: null, currentConversation: undefined, isConversationHydrated: true })
    const { result, rerender } = renderHookWithApp(() => useDisplayedConversation(0), { route: '/chat/?c=x' })
    expect(result.current.id).toBe('x')
    store.currentConversationId = 'x'
    rerender()
    store.currentConversationId = null
    rerender()
    expect(result.current.id).toBeNull()
  })
})

describe('the conversation an address names', () => {
  // A link in an answer can carry any "c": only an id's shape selects, or reaches a request path.
  it.each([
    ['a conversation id', '/chat/?c=conv_1765_ab12cd3', 'conv_1765_ab12cd3'],
    ['a path climbing out of its route', '/chat/?c=..%2Fdiscover-user%3Fconsent%3Dyes%26x%3D', null],
    ['a dot segment', '/chat/?c=..', null],
    ['a slash', '/chat/?c=a%2Fb', null],
  ])('%s', (_name, route, want) => {
    Object.assign(store, { currentConversationId: null, currentConversation: undefined, isConversationHydrated: true })
    store.selectConversation.mockClear()
    const { result } = renderHookWithApp(
      () => {
        useConversationAddress()
        return { shown: useDisplayedConversation(0).id, c: useSearchParams()[0].get('c') }
      },
      { route },
    )
    expect(store.selectConversation.mock.calls).toEqual(want ? [[want]] : [])
    expect(result.current.shown).toBe(want)
    if (want === null) expect(result.current.c).toBeNull()
  })

  it('the id it wrote, landing after a new chat was started, opens nothing again', () => {
    // the selection was written to the address, and left (a new chat) before the router took the address in
    Object.assign(store, { currentConversationId: 'conv_1765_ab12cd3', currentConversation: undefined, isConversationHydrated: true })
    store.currentConversationIdRef.current = null
    store.selectConversation.mockClear()
    const { result } = renderHookWithApp(
      () => {
        useConversationAddress()
        return useSearchParams()[0].get('c')
      },
      { route: '/chat/' },
    )
    expect(store.selectConversation).not.toHaveBeenCalled()
    expect(result.current).toBeNull()
  })
})
