import { describe, expect, it } from 'vitest'
import type { ChatMessage } from '@/features/messages'
import type { TerminalApproval } from './chatContexts'
import { approvalsShownInRows } from './pageLogic'

const tool = (input: object, state = 'input-available'): ChatMessage =>
  ({ id: 'm', role: 'assistant', parts: [{ type: 'tool-execute_terminal', toolCallId: 'c', state, input }] }) as unknown as ChatMessage
const pending: TerminalApproval[] = [
  { approval_id: 'a1', command: 'ls', origin: 'local' },
  { approval_id: 'a2', command: 'rm -r x', origin: 'tunnel' },
]

describe('approvals a tool row already offers', () => {
  it.each([
    ['by the row’s own approval id', tool({ command: 'other', pendingApprovalId: 'a1' }), ['a1']],
    ['by a running call’s exact command', tool({ command: 'rm -r x' }), ['a2']],
    ['not by a finished call’s command', tool({ command: 'ls' }, 'output-available'), []],
    ['not by a different command', tool({ command: 'ls -la' }), []],
  ])('%s', (_name, message, ids) => {
    expect([...approvalsShownInRows([message], pending)]).toEqual(ids)
  })
})
