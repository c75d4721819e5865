import { fireEvent, screen, within } from '@testing-library/react'
import { Route, Routes, useLocation } from 'react-router'
import { describe, expect, it, vi } from 'vitest'
import { renderWithApp } from '@/test/render'
import { ApprovalContext, ChatStatusProvider, type ApprovalContextValue } from './chatContexts'
import type { ChatStatus } from './chatEngine'
import WorkingPage from './WorkingPage'

const conversation = vi.hoisted(() => ({ current: { currentConversationId: null as string | null, currentConversation: null as { title: string } | null } }))
vi.mock('./ConversationProvider', () => ({ useConversationContext: () => conversation.current }))

function Where() {
  const l = useLocation()
  return <div data-testid="where">{l.pathname + l.search}</div>
}

function show(approvals: Partial<ApprovalContextValue>, chatStatus: ChatStatus = 'ready') {
  const value: ApprovalContextValue = {
    pendingApprovals: [],
    approveTerminalCommand: vi.fn(),
    rejectTerminalCommand: vi.fn(),
    submitUserInput: vi.fn(),
    pendingPlanApprovals: [],
    approvePlan: vi.fn(),
    rejectPlan: vi.fn(),
    ...approvals,
  }
  renderWithApp(
    <ApprovalContext.Provider value={value}>
      <ChatStatusProvider value={{ isLoading: false, chatStatus, streamingConversationIds: new Set() }}>
        <Routes>
          <Route path="/working" element={<WorkingPage />} />
          <Route path="/chat/" element={<Where />} />
        </Routes>
      </ChatStatusProvider>
    </ApprovalContext.Provider>,
    { route: '/working' },
  )
  return value
}

describe('working page', () => {
  it('lists the plan first, then the commands, and sends each decision', async () => {
    conversation.current = { currentConversationId: null, currentConversation: null }
    const value = show({
      pendingPlanApprovals: [{ approval_id: 'p1', plan: 'Step 1\nStep 2', title: 'Ship' }],
      pendingApprovals: [
        { approval_id: 't1', command: 'ls', origin: 'local' },
        { approval_id: 't2', command: 'rm -r build', origin: 'tunnel' },
      ],
    })
    expect(await screen.findByText('0 active · 3 awaiting approval')).toBeInTheDocument()
    const cards = screen.getAllByTestId('working-approval')
    expect(cards.map((c) => within(c).getByText(/awaiting approval/).textContent)).toEqual([
      'Plan awaiting approval',
      'Command awaiting approval',
      'Command awaiting approval',
    ])
    fireEvent.click(within(cards[0]).getByRole('button', { name: 'Approve' }))
    fireEvent.click(within(cards[2]).getByRole('button', { name: 'Reject' }))
    expect(value.approvePlan).toHaveBeenCalledWith('p1')
    expect(value.rejectTerminalCommand).toHaveBeenCalledWith('t2')
    expect(screen.queryByTestId('working-running')).toBeNull()
  })

  it('offers no second decision on an approval already decided', async () => {
    conversation.current = { currentConversationId: null, currentConversation: null }
    const value = show({
      pendingPlanApprovals: [{ approval_id: 'p1', plan: 'Step 1', title: 'Ship', status: 'deciding' }],
      pendingApprovals: [{ approval_id: 't1', command: 'ls', origin: 'local', status: 'deciding' }],
    })
    for (const card of await screen.findAllByTestId('working-approval')) {
      for (const name of ['Approve', 'Reject']) {
        const button = within(card).getByRole('button', { name })
        expect(button).toBeDisabled()
        fireEvent.click(button)
      }
    }
    expect([value.approvePlan, value.rejectPlan, value.approveTerminalCommand, value.rejectTerminalCommand].flatMap((f) => vi.mocked(f).mock.calls)).toEqual([])
  })

  it.each([
    ['streaming', 'c1', true],
    ['submitted', 'c1', true],
    ['ready', 'c1', false],
    ['streaming', null, false],
  ] as const)('status %s in conversation %s shows the running card: %s', async (status, id, running) => {
    conversation.current = { currentConversationId: id, currentConversation: id ? { title: 'Report' } : null }
    show({}, status)
    await screen.findByText(`${running ? 1 : 0} active · 0 awaiting approval`)
    if (!running) {
      expect(screen.getByText('Nothing running right now. Background tasks and approvals will show up here.')).toBeInTheDocument()
      return
    }
    fireEvent.click(screen.getByTestId('working-running'))
    expect(screen.getByTestId('where')).toHaveTextContent('/chat/?c=c1')
  })
})
