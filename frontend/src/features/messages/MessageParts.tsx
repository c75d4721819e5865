// The agent's blocks inside a message: one tool part (row, question form or card) and one text part
// (reasoning and answer).
import { memo, type ReactNode } from 'react'
import { toolPartInfo } from './assistantText'
import { BatchResultCard, DocumentResultCard, SkillsFoundCard } from './Cards'
import { MarkdownContent } from './markdown'
import type { ToolPart } from './messages'
import { normalizeQuestion } from './questions'
import { AnsweredQuestions, UserInputForm, WaitingForInput } from './QuestionViews'
import { ReasoningBlock } from './ReasoningBlock'
import { agentDisplayText, approvalIdFor, reasoningOf, specialKind, toolOutputText, toolResult, type TerminalApproval } from './shownParts'
import { stripToolPrefix } from './textMarkers'
import { ToolCallRow } from './ToolCallRow'
import { ToolResultView } from './ToolViews'

/** What a tool part needs from its message and the view's caller. */
export interface ToolPartContext {
  messageId: string
  isLastAssistant: boolean
  pendingApprovals: TerminalApproval[]
  onSubmitUserInput?: (toolCallId: string, answer: string) => boolean | void
  onOpenArtifact?: (url: string) => void
  onApproveTerminal?: (approvalId: string) => boolean
  onRejectTerminal?: (approvalId: string) => boolean
}

export function renderToolPart(part: ToolPart, index: number, isLast: boolean, ctx: ToolPartContext): ReactNode {
  const { messageId, onOpenArtifact, onApproveTerminal, onRejectTerminal, onSubmitUserInput } = ctx
  const info = toolPartInfo(part)
  const name = stripToolPrefix(info.toolName)
  if (info.state === 'input-streaming') {
    if (!ctx.isLastAssistant || name === 'plan') return null
    return <ToolCallRow key={index} tool={{ name: info.toolName, args: {} }} isPending isProgress isLast={isLast} messageId={messageId} />
  }
  if (name === 'ask_user_input') {
    const input = (info.input && typeof info.input === 'object' ? info.input : {}) as { questions?: unknown[] }
    const questions = (Array.isArray(input.questions) ? input.questions : []).map(normalizeQuestion)
    const answered = toolOutputText(part)
    if (answered !== undefined) return <AnsweredQuestions key={index} questions={questions} output={answered} />
    if (info.toolCallId && onSubmitUserInput) return <UserInputForm key={index} questions={questions} onSubmit={(answer) => onSubmitUserInput(info.toolCallId, answer)} />
    return <WaitingForInput key={index} />
  }
  if (name === 'plan') return null
  const args = (info.input && typeof info.input === 'object' ? info.input : {}) as Record<string, unknown>
  const approvalId = approvalIdFor(part, ctx.pendingApprovals)
  const result = toolResult(part)
  const special = result && info.state === 'output-available' ? specialKind(name, toolOutputText(part)) : name === 'batch' && result ? 'batch' : undefined
  let children: ReactNode = undefined
  if (result && special === 'batch') children = <BatchResultCard result={result} />
  else if (result && special === 'skills') children = <SkillsFoundCard result={result} fallback={<ToolResultView result={result} messageId={messageId} onOpenArtifact={onOpenArtifact} />} />
  else if (result && special === 'document') children = <DocumentResultCard result={result} onOpenArtifact={onOpenArtifact} />
  const defaultOpen = (!!approvalId && !result) || special !== undefined
  return (
    <ToolCallRow
      key={index}
      tool={{ name: info.toolName, args, pendingApprovalId: approvalId }}
      result={result}
      isPending={!result}
      isLast={isLast}
      messageId={messageId}
      onOpenArtifact={onOpenArtifact}
      onApprove={approvalId && onApproveTerminal ? () => onApproveTerminal(approvalId) : undefined}
      onReject={approvalId && onRejectTerminal ? () => onRejectTerminal(approvalId) : undefined}
      defaultOpen={defaultOpen}
    >
      {children}
    </ToolCallRow>
  )
}

/** Whether a tool part shows nothing: a plan (the chat page shows it), or a call still receiving its arguments
 * outside the conversation's last answer. */
export function toolPartHidden(part: ToolPart, isLastAssistant: boolean): boolean {
  const info = toolPartInfo(part)
  const name = stripToolPrefix(info.toolName)
  return name === 'plan' || (info.state === 'input-streaming' && !isLastAssistant)
}

const settled = (part: ToolPart) => part.state === 'output-available' || part.state === 'output-error'

/**
 * One tool part. A settled call (its output in) changes no more, so its row is not drawn again while the
 * answer around it grows: a long agent run redraws only its newest rows.
 */
export const ToolPartItem = memo(
  function ToolPartItem({ part, index, isLast, ctx }: { part: ToolPart; index: number; isLast: boolean; ctx: ToolPartContext }) {
    return renderToolPart(part, index, isLast, ctx)
  },
  (a, b) =>
    settled(a.part) &&
    settled(b.part) &&
    a.part.state === b.part.state &&
    a.part.toolCallId === b.part.toolCallId &&
    a.index === b.index &&
    a.isLast === b.isLast &&
    a.ctx.messageId === b.ctx.messageId &&
    a.ctx.onOpenArtifact === b.ctx.onOpenArtifact,
)

/** A reasoning part, shown as the agent's thinking; live while it is the streaming message's last part. */
export function ReasoningPart({ text, live }: { text: string; live: boolean }) {
  const content = typeof text === 'string' ? text.trim() : ''
  if (content === '') return null
  return (
    <ReasoningBlock content={content} isStreaming={live}>
      <MarkdownContent content={content} isStreaming={live} />
    </ReasoningBlock>
  )
}

/** An agent text part: its reasoning block, then its answer as markdown. */
export function AgentText({ text, streaming, isLastPart }: { text: string; streaming: boolean; isLastPart: boolean }) {
  const display = agentDisplayText(text, streaming)
  const reasoning = reasoningOf(text)
  if (display === '' && !reasoning) return null
  const live = !!reasoning && streaming && !reasoning.closed
  return (
    <div className="stack-2">
      {reasoning && (
        <ReasoningBlock content={reasoning.content} isStreaming={live}>
          <MarkdownContent content={reasoning.content} isStreaming={live} />
        </ReasoningBlock>
      )}
      {display !== '' && (
        <div className="markdown-body max-w-none overflow-x-auto text-[15px] leading-relaxed" data-slot="answer-text" data-streaming={streaming && isLastPart ? '' : undefined}>
          <MarkdownContent content={display} isStreaming={streaming} />
        </div>
      )}
    </div>
  )
}
