// Pure helpers of the chat page.
import { isToolPart, toolPartInfo, type ChatMessage } from '@/features/messages'
import type { TerminalApproval } from './chatContexts'

/** The terminal approvals a tool row of these messages already offers (by its id or its running command). */
export function approvalsShownInRows(messages: readonly ChatMessage[], pending: readonly TerminalApproval[]): Set<string> {
  const ids = new Set<string>()
  const commands = new Set<string>()
  for (const m of messages)
    for (const part of m.parts) {
      if (!isToolPart(part)) continue
      const info = toolPartInfo(part)
      const input = (info.input && typeof info.input === 'object' ? info.input : {}) as { pendingApprovalId?: unknown; command?: unknown }
      if (typeof input.pendingApprovalId === 'string' && input.pendingApprovalId !== '') ids.add(input.pendingApprovalId)
      else if (info.toolName.endsWith('execute_terminal') && info.state !== 'output-available' && typeof input.command === 'string') commands.add(input.command)
    }
  return new Set(pending.filter((a) => ids.has(a.approval_id) || commands.has(a.command)).map((a) => a.approval_id))
}
