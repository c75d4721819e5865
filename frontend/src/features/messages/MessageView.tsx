// One chat message: the user's bubble with its attachments, or the agent's blocks in part order
// (reasoning, markdown, tool rows and groups, questions, cards), with the action bar under it.
import { Check, FolderOpen, PaintBrushBroad, X } from '@phosphor-icons/react'
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useI18n } from '@/i18n/i18n'
import { backendBaseUrl, withTokenParam } from '@/lib/api'
import { cn } from '@/lib/utils'
import { isToolPart, toolPartInfo } from './assistantText'
import { messageCanvas } from './canvas'
import { SkillLearnedCard, VoiceAnswerCard } from './Cards'
import { ActionButton, MessageActions } from './MessageActions'
import { MessageErrorBoundary } from './MessageErrorBoundary'
import { AgentText, ReasoningPart, ToolPartItem, toolPartHidden, type ToolPartContext } from './MessageParts'
import type { ChatMessage, MessagePart, ToolPart } from './messages'
import { ChoiceQuestion } from './QuestionViews'
import { ReferenceText } from './references'
import { fileIconFor } from './fileIcon'
import { computeLayout, endsWithTool, fullText, groupLabel, isEmptyAssistant, shortenFileName, type TerminalApproval } from './shownParts'
import { splitFolderSuffix, stripToolPrefix } from './textMarkers'
import { TOOL_ICONS, ToolGroupRow } from './ToolCallRow'
import { toolDisplay } from './toolDisplay'
import './messages.css'

export interface MessageViewProps {
  message: ChatMessage
  isLastAssistant?: boolean
  isLoading?: boolean
  onEdit?: (messageId: string, text: string) => void
  onRevert?: (messageId: string) => void
  onChoiceClick?: (choice: string) => void
  onApproveTerminal?: (approvalId: string) => boolean
  onRejectTerminal?: (approvalId: string) => boolean
  /** false when the answer could not be delivered; the form then stays answerable */
  onSubmitUserInput?: (toolCallId: string, answer: string) => boolean | void
  onOpenArtifact?: (url: string) => void
  /** Opens the canvas a message carries; the canvas is never opened without this click. */
  onOpenCanvas?: (canvas: Record<string, unknown>) => void
  pendingApprovals?: TerminalApproval[]
}

const NO_APPROVALS: TerminalApproval[] = []

export function LazyImage({ src, alt, className }: { src: string; alt: string; className?: string }) {
  const ref = useRef<HTMLDivElement>(null)
  const [visible, setVisible] = useState(typeof IntersectionObserver === 'undefined')
  useEffect(() => {
    if (visible || !ref.current) return
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setVisible(true)
          io.disconnect()
        }
      },
      { rootMargin: '200px' },
    )
    io.observe(ref.current)
    return () => io.disconnect()
  }, [visible])
  if (!visible) return <div ref={ref} className={cn('animate-pulse bg-muted', className)} />
  return <img src={src} alt={alt} className={className} />
}

export function FileTile({ name }: { name: string }) {
  const ext = (/\.([^.]+)$/.exec(name)?.[1] ?? '').toUpperCase()
  const { Icon, color } = fileIconFor(name)
  return (
    <div className="flex w-16 flex-col items-center gap-1" title={name} data-slot="file-tile">
      <div className="relative flex size-16 items-center justify-center rounded-xl border bg-muted/40">
        <Icon size={26} weight="duotone" color={color} data-color={color} />
        {ext && <span className="absolute right-1 bottom-1 rounded bg-foreground/80 px-0.5 font-mono text-[8px] font-bold text-background">{ext}</span>}
      </div>
      <span className="w-full truncate text-center text-[10px]">{shortenFileName(name)}</span>
    </div>
  )
}

export function FolderTile({ path }: { path: string }) {
  const last = path.split('/').filter(Boolean).at(-1) ?? path
  return (
    <div className="flex w-16 flex-col items-center gap-1" title={path} data-slot="folder-tile">
      <div className="flex size-16 items-center justify-center rounded-xl border bg-muted/40">
        <FolderOpen size={26} weight="duotone" style={{ color: '#f59e0b' }} />
      </div>
      <span className="w-full truncate text-center text-[10px]">{last}</span>
    </div>
  )
}

const SOURCE_TONE: Record<string, string> = {
  external: 'bg-sky-500/15',
  task: 'bg-amber-500/15',
  voice: 'bg-emerald-500/15',
}

function UserBubble({ message, text, first }: { message: ChatMessage; text: string; first: boolean }) {
  const { cleanText, folderPaths } = splitFolderSuffix(text)
  const { t } = useI18n()
  const md = message.metadata
  return (
    <div className="flex w-full flex-col items-end gap-1.5">
      {first &&
        (md?.images ?? []).map((img, i) => (
          <div key={`img${i}`} className="flex justify-end">
            {img.data ? (
              <LazyImage src={`data:${img.media_type};base64,${img.data}`} alt={img.filename ?? t('cards.image', { number: i + 1 })} className="size-20 rounded-lg border object-cover" />
            ) : (
              <span className="text-xs text-muted-foreground">{img.filename ?? t('cards.image', { number: i + 1 })}</span>
            )}
          </div>
        ))}
      {first && md?.audio_url && <audio controls preload="none" className="max-w-[250px]" src={withTokenParam(backendBaseUrl() + md.audio_url)} />}
      {first && (md?.files?.length ?? 0) > 0 && (
        <div className="flex flex-wrap justify-end gap-2">
          {md!.files!.map((f, i) => (
            <FileTile key={i} name={f.filename ?? f.path ?? 'file'} />
          ))}
        </div>
      )}
      {folderPaths.length > 0 && (
        <div className="flex flex-wrap justify-end gap-2">
          {folderPaths.map((p) => (
            <FolderTile key={p} path={p} />
          ))}
        </div>
      )}
      {cleanText !== '' && (
        <div className={cn('max-w-[85%] rounded-2xl px-4 py-2 text-[15px]', SOURCE_TONE[md?.source ?? ''] ?? 'bg-secondary')} data-slot="user-bubble">
          <ReferenceText text={cleanText} className="whitespace-pre-wrap" />
        </div>
      )}
    </div>
  )
}

function EditBox({ initial, onSend, onCancel }: { initial: string; onSend: (text: string) => void; onCancel: () => void }) {
  const { t } = useI18n()
  const [value, setValue] = useState(initial)
  const ref = useRef<HTMLTextAreaElement>(null)
  useEffect(() => {
    const el = ref.current
    if (!el) return
    el.focus()
    el.setSelectionRange(el.value.length, el.value.length)
  }, [])
  const send = () => {
    if (value.trim() !== '') onSend(value.trim())
  }
  return (
    <div className="flex w-full items-end gap-2" data-slot="edit-box">
      <textarea
        ref={ref}
        value={value}
        rows={Math.min(8, Math.max(1, value.split('\n').length))}
        className="flex-1 resize-none rounded-xl border bg-transparent px-3 py-2 text-sm outline-none"
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault()
            send()
          } else if (e.key === 'Escape') onCancel()
        }}
      />
      <ActionButton label={t('message.sendEdit')} onClick={send} disabled={value.trim() === ''}>
        <Check size={14} />
      </ActionButton>
      <ActionButton label={t('message.cancelEdit')} onClick={onCancel}>
        <X size={14} />
      </ActionButton>
    </div>
  )
}

/** The button that opens the canvas a message carries, with the canvas's title. */
function OpenCanvasButton({ message, onOpen }: { message: ChatMessage; onOpen: (canvas: Record<string, unknown>) => void }) {
  const { t } = useI18n()
  const canvas = useMemo(() => messageCanvas(message), [message])
  if (!canvas) return null
  const title = typeof canvas.title === 'string' ? canvas.title.trim() : ''
  return (
    <button
      type="button"
      className="mt-1 inline-flex max-w-full items-center gap-1.5 rounded-md border px-2 py-1 text-xs hover:bg-muted"
      onClick={() => onOpen(canvas)}
      data-slot="open-canvas"
    >
      <PaintBrushBroad className="size-3.5 shrink-0 text-primary" />
      <span>{canvas.type === 'slides' ? t('canvas.openSlides') : t('canvas.open')}</span>
      {title && <span className="truncate text-muted-foreground">{title}</span>}
    </button>
  )
}

function MessageViewImpl({
  message,
  isLastAssistant = false,
  isLoading = false,
  onEdit,
  onRevert,
  onChoiceClick,
  onApproveTerminal,
  onRejectTerminal,
  onSubmitUserInput,
  onOpenArtifact,
  onOpenCanvas,
  pendingApprovals = NO_APPROVALS,
}: MessageViewProps) {
  const { t } = useI18n()
  const [editing, setEditing] = useState(false)
  const parts = message.parts
  const isUser = message.role === 'user'
  const role = message.role
  const layout = useMemo(() => computeLayout({ id: '', role, parts }), [parts, role])
  const streaming = isLastAssistant && isLoading
  const text = fullText(message)

  if (!isUser && isEmptyAssistant(message)) return null

  const toolCtx: ToolPartContext = { messageId: message.id, isLastAssistant, pendingApprovals, onSubmitUserInput, onOpenArtifact, onApproveTerminal, onRejectTerminal }
  const renderTool = (part: ToolPart, index: number, isLast: boolean) =>
    toolPartHidden(part, isLastAssistant) ? null : <ToolPartItem key={index} part={part} index={index} isLast={isLast} ctx={toolCtx} />

  const renderText = (part: { text: string }, index: number, isLastPart: boolean): ReactNode => {
    if (isUser) {
      if (editing) {
        return (
          <EditBox
            key={index}
            initial={text}
            onSend={(v) => {
              onEdit?.(message.id, v)
              setEditing(false)
            }}
            onCancel={() => setEditing(false)}
          />
        )
      }
      return <UserBubble key={index} message={message} text={part.text} first={index === 0} />
    }
    return <AgentText key={index} text={part.text} streaming={streaming} isLastPart={isLastPart} />
  }

  const renderPart = (part: MessagePart, index: number): ReactNode => {
    if (layout.grouped.has(index)) return null
    if (isToolPart(part)) {
      const members = layout.groupStart.get(index)
      if (members) {
        const first = stripToolPrefix(toolPartInfo(part).toolName)
        const allDone = members.every((m) => {
          const s = (parts[m] as ToolPart).state
          return s === 'output-available' || s === 'output-error'
        })
        return (
          <div key={index} className="tool-row">
            <ToolGroupRow label={groupLabel(members.length, first, t)} icon={TOOL_ICONS[toolDisplay(first).icon]} allDone={allDone} isLast={!layout.rail.has(index)}>
              {members.map((m) => renderTool(parts[m] as ToolPart, m, true))}
            </ToolGroupRow>
          </div>
        )
      }
      const node = renderTool(part, index, !layout.rail.has(index))
      if (node === null) return null
      const name = stripToolPrefix(toolPartInfo(part).toolName)
      return name === 'ask_user_input' ? (
        <div key={index}>{node}</div>
      ) : (
        <div key={index} className="tool-row">
          {node}
        </div>
      )
    }
    const data = (part as { data?: unknown }).data
    switch (part.type) {
      case 'data-interactive':
        return <ChoiceQuestion key={index} question={(data ?? {}) as { question?: string; choices?: string[] }} onChoiceClick={onChoiceClick} isDisabled={isLoading} />
      case 'data-skill-learned':
        return <SkillLearnedCard key={index} data={data} />
      case 'data-audio':
        return <VoiceAnswerCard key={index} audio={(data ?? {}) as { base64?: string; duration?: number }} />
      case 'reasoning':
        return <ReasoningPart key={index} text={String(part.text ?? '')} live={streaming && index === parts.length - 1} />
      case 'text':
        return renderText(part as { text: string }, index, index === parts.length - 1)
      default:
        return null
    }
  }

  const showBar = !isLoading && !editing && (isUser || (!endsWithTool(message) && (text.trim() !== '' || (!!message.metadata?.snapshot_hash && !!onRevert))))
  return (
    <div className={cn('message-bubble group/message flex flex-col', isUser ? 'items-end' : 'items-start')} data-slot="message" data-role={message.role} data-message-id={message.id}>
      <div className={cn('message-blocks w-full min-w-0', isUser && 'flex flex-col items-end')}>{parts.map(renderPart)}</div>
      {!isUser && onOpenCanvas && <OpenCanvasButton message={message} onOpen={onOpenCanvas} />}
      {showBar && <MessageActions message={message} text={text} onEdit={onEdit} onRevert={onRevert} onStartEdit={() => setEditing(true)} />}
    </div>
  )
}

const MessageViewMemo = memo(MessageViewImpl)

type Handlers = Pick<MessageViewProps, 'onEdit' | 'onRevert' | 'onChoiceClick' | 'onApproveTerminal' | 'onRejectTerminal' | 'onSubmitUserInput' | 'onOpenArtifact' | 'onOpenCanvas'>

/**
 * Callers often pass fresh handler functions on every render (inline arrows). The row renders again only
 * when its message, flags or approvals change: the handlers it gets are stable stand-ins that call the
 * caller's latest ones, present exactly when the caller's are.
 */
export function MessageView(props: MessageViewProps) {
  const latest = useRef<Handlers>(props)
  useLayoutEffect(() => {
    latest.current = props
  })
  const stable = useMemo<Required<Handlers>>(
    () => ({
      onEdit: (id, text) => latest.current.onEdit?.(id, text),
      onRevert: (id) => latest.current.onRevert?.(id),
      onChoiceClick: (choice) => latest.current.onChoiceClick?.(choice),
      onApproveTerminal: (id) => latest.current.onApproveTerminal?.(id) ?? false,
      onRejectTerminal: (id) => latest.current.onRejectTerminal?.(id) ?? false,
      onSubmitUserInput: (id, answer) => latest.current.onSubmitUserInput?.(id, answer),
      onOpenArtifact: (url) => latest.current.onOpenArtifact?.(url),
      onOpenCanvas: (canvas) => latest.current.onOpenCanvas?.(canvas),
    }),
    [],
  )
  return (
    <MessageErrorBoundary resetKey={props.message}>
      <MessageViewMemo
        message={props.message}
        isLastAssistant={props.isLastAssistant}
        isLoading={props.isLoading}
        pendingApprovals={props.pendingApprovals}
        onEdit={props.onEdit && stable.onEdit}
        onRevert={props.onRevert && stable.onRevert}
        onChoiceClick={props.onChoiceClick && stable.onChoiceClick}
        onApproveTerminal={props.onApproveTerminal && stable.onApproveTerminal}
        onRejectTerminal={props.onRejectTerminal && stable.onRejectTerminal}
        onSubmitUserInput={props.onSubmitUserInput && stable.onSubmitUserInput}
        onOpenArtifact={props.onOpenArtifact && stable.onOpenArtifact}
        onOpenCanvas={props.onOpenCanvas && stable.onOpenCanvas}
      />
    </MessageErrorBoundary>
  )
}
