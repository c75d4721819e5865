// The running plan's floating card, the plan approval card, and the outline of the user's turns.
import { CheckCircle, Circle, CircleDashed, CircleNotch, MinusCircle, PauseCircle } from '@phosphor-icons/react'
import { useDeferredValue, useEffect, useMemo, useRef, useState, type RefObject } from 'react'
import { Button } from '@/components/ui/button'
import type { ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import type { PlanApproval } from './chatContexts'
import { hoveredTurn, markWidth, outlineTrackHeight, outlineTurns, parsePlanText, planState, type Plan, type PlanLifecycle, type PlanState, type PlanStep } from './plan'

export const COMPLETED_PLAN_HIDE_MS = 4000

export function usePlanState(conversationId: string | null, messages: readonly ChatMessage[], generating: boolean): PlanState {
  const held = useRef<{ identity: string | null; plan: Plan | null }>({ identity: null, plan: null })
  return planState(conversationId, messages, generating, held.current)
}

function StepIcon({ status }: { status: PlanStep['status'] }) {
  if (status === 'done') return <CheckCircle weight="fill" className="text-primary" />
  if (status === 'in_progress') return <CircleNotch className="animate-spin" />
  if (status === 'pending') return <CircleDashed className="text-muted-foreground" />
  return <MinusCircle className="text-muted-foreground/60" />
}

export function StepRows({ steps, notes }: { steps: PlanStep[]; notes: boolean }) {
  return (
    <ol className="flex flex-col gap-0.5">
      {steps.map((s, i) => (
        <li key={i} data-testid="plan-step" data-status={s.status} className={cn('flex gap-2 rounded px-1.5 py-1 text-sm', s.status === 'in_progress' && 'bg-primary/10')}>
          <span className="mt-0.5">
            <StepIcon status={s.status} />
          </span>
          <span className="flex min-w-0 flex-col">
            <span
              className={cn(
                s.status === 'done' && 'text-muted-foreground line-through',
                s.status === 'in_progress' && 'animate-pulse text-foreground',
                s.status === 'pending' && 'text-muted-foreground',
                s.status === 'skipped' && 'text-muted-foreground/60 line-through',
              )}
            >
              {s.description}
            </span>
            {notes && s.note && <span className="text-xs text-muted-foreground">{s.note}</span>}
          </span>
        </li>
      ))}
    </ol>
  )
}

export function PlanCard({ plan, lifecycle, identity }: { plan: Plan | null; lifecycle: PlanLifecycle; identity: string | null }) {
  const [expanded, setExpanded] = useState(true)
  const [dismissed, setDismissed] = useState(false)
  const [seen] = useState(() => new Set<string>())
  const [lastIdentity, setLastIdentity] = useState(identity)
  if (identity !== lastIdentity) {
    setLastIdentity(identity)
    setExpanded(true)
    setDismissed(false)
  }
  if (lifecycle === 'running' && identity) seen.add(identity)
  useEffect(() => {
    if (lifecycle !== 'completed') return
    const id = setTimeout(() => setDismissed(true), COMPLETED_PLAN_HIDE_MS)
    return () => clearTimeout(id)
  }, [lifecycle, identity])
  if (!plan || lifecycle === 'idle' || dismissed || (lifecycle !== 'running' && !(identity && seen.has(identity)))) return null
  const done = plan.steps.filter((s) => s.status === 'done').length
  const Icon = lifecycle === 'running' ? CircleNotch : lifecycle === 'completed' ? CheckCircle : PauseCircle
  return (
    <div data-testid="plan-card" data-lifecycle={lifecycle} className="absolute bottom-44 right-4 z-10 w-64 rounded-xl border bg-background shadow-lg">
      <button type="button" className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm" onClick={() => setExpanded((e) => !e)}>
        <Icon weight={lifecycle === 'running' ? 'regular' : 'fill'} className={cn(lifecycle === 'running' && 'animate-spin')} />
        <span className="flex-1 truncate font-medium">{plan.title}</span>
        <span className="text-xs text-muted-foreground" data-testid="plan-progress">
          {done}/{plan.steps.length}
        </span>
      </button>
      <div className="mx-3 h-1 rounded bg-muted">
        <div className="h-1 rounded bg-primary" style={{ width: `${(done / plan.steps.length) * 100}%` }} />
      </div>
      {expanded && (
        <div className="max-h-64 overflow-y-auto p-2">
          <StepRows steps={plan.steps} notes={false} />
        </div>
      )}
    </div>
  )
}

export function PlanApprovalCard({ request, onApprove, onReject }: { request: PlanApproval; onApprove: () => void; onReject: () => void }) {
  const { t } = useI18n()
  const parsed = parsePlanText(request.plan)
  const deciding = request.status === 'deciding'
  return (
    <div data-testid="chat-approval" data-kind="plan" data-approval-id={request.approval_id} className="flex flex-col gap-2 rounded-xl border bg-background p-3 shadow-sm">
      <div className="flex items-center gap-2 text-sm font-medium">
        <Circle weight="fill" className="text-amber-500" />
        {parsed?.title || request.title}
      </div>
      {parsed ? <StepRows steps={parsed.steps} notes /> : <pre className="whitespace-pre-wrap font-mono text-xs">{request.plan}</pre>}
      <div className="flex items-center gap-2">
        <span className="flex-1 text-xs text-muted-foreground">{deciding ? t('plan.waitingAgent') : t('plan.approvePrompt')}</span>
        <Button size="sm" variant="ghost" className="text-destructive" disabled={deciding} data-testid="chat-approval-reject" onClick={onReject}>
          {t('plan.reject')}
        </Button>
        <Button size="sm" disabled={deciding} data-testid="chat-approval-approve" onClick={onApprove}>
          {t('plan.approve')}
        </Button>
      </div>
    </div>
  )
}

/** The first pending plan approval for the shown conversation. */
export function planApprovalFor(requests: readonly PlanApproval[], conversationId: string | null): PlanApproval | undefined {
  return requests.find((r) => (r.conversation_id ? r.conversation_id === conversationId : Boolean(r.plan || r.title)))
}

const NO_TURNS: readonly ChatMessage[] = []

export function ConversationOutline({ messages, container, onJump }: { messages: readonly ChatMessage[]; container: RefObject<HTMLDivElement | null>; onJump: (index: number) => void }) {
  const { t } = useI18n()
  // built after the rows it sits beside have painted (an opened conversation shows its messages first)
  const later = useDeferredValue(messages, NO_TURNS)
  const turns = useMemo(() => outlineTurns(later), [later])
  const [hovered, setHovered] = useState<number | null>(null)
  const [inView, setInView] = useState<Set<number>>(new Set())
  const [wide, setWide] = useState(true)
  const track = useRef<HTMLButtonElement>(null)
  const fine = typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia('(pointer: fine)').matches : true

  useEffect(() => {
    const el = container.current
    if (!el) return
    let frame = 0
    const measure = () => {
      frame = 0
      const top = el.getBoundingClientRect().top
      const bottom = top + el.clientHeight
      const next = new Set<number>()
      for (const b of el.querySelectorAll<HTMLElement>('[data-msg-index]')) {
        const r = b.getBoundingClientRect()
        if (r.bottom > top && r.top < bottom) next.add(Number(b.dataset.msgIndex))
      }
      // the same rows in view (a streamed answer scrolling) leave the outline as it is
      setInView((prev) => (prev.size === next.size && [...next].every((i) => prev.has(i)) ? prev : next))
    }
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(measure)
    }
    measure()
    el.addEventListener('scroll', onScroll, { passive: true })
    const resize = () => setWide((el.clientWidth - Math.min(el.clientWidth, 896)) / 2 >= 48)
    resize()
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(resize) : null
    ro?.observe(el)
    return () => {
      el.removeEventListener('scroll', onScroll)
      ro?.disconnect()
      if (frame) cancelAnimationFrame(frame)
    }
  }, [container, messages.length])

  if (turns.length < 2 || !fine) return null
  const height = outlineTrackHeight(turns.length)
  const pick = (clientY: number) => {
    const r = track.current?.getBoundingClientRect()
    if (!r || r.height === 0) return
    setHovered(hoveredTurn((clientY - r.top) / r.height, turns.length))
  }
  const shown = hovered !== null ? turns[hovered] : undefined
  return (
    <div data-testid="conversation-outline" className={cn('absolute bottom-36 right-2 top-12 z-10 flex items-center transition-opacity', !wide && 'opacity-0 hover:opacity-100 focus-within:opacity-100')}>
      <button
        ref={track}
        type="button"
        aria-label={t('plan.jump')}
        className="relative w-8"
        style={{ height }}
        onMouseMove={(e) => pick(e.clientY)}
        onMouseLeave={() => setHovered(null)}
        onClick={() => hovered !== null && onJump(turns[hovered]!.index)}
        onKeyDown={(e) => {
          const cur = hovered ?? 0
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault()
            setHovered(Math.min(turns.length - 1, Math.max(0, cur + (e.key === 'ArrowDown' ? 1 : -1))))
          } else if ((e.key === 'Enter' || e.key === ' ') && hovered !== null) {
            e.preventDefault()
            onJump(turns[hovered]!.index)
          }
        }}
      >
        <span className="absolute right-1 top-0 h-full w-px bg-border" />
        {turns.map((turn, i) => (
          <span
            key={turn.index}
            data-testid="outline-mark"
            className={cn('absolute right-0 h-0.5 rounded transition-all', inView.has(turn.index) ? 'bg-foreground' : 'bg-muted-foreground/40', hovered === i && 'bg-foreground')}
            style={{ top: `${(i / (turns.length - 1)) * 100}%`, width: `${markWidth(i, hovered)}rem` }}
          />
        ))}
        {shown && (
          <span
            data-testid="outline-preview"
            className={cn('absolute right-10 w-72 rounded-lg border bg-popover p-2 text-left text-xs shadow-lg', hovered! / (turns.length - 1) > 0.5 && '-translate-y-full')}
            style={{ top: `${(hovered! / (turns.length - 1)) * 100}%` }}
          >
            <span className="block truncate font-medium">{shown.user || '…'}</span>
            <span className="line-clamp-3 text-muted-foreground">{shown.answer}</span>
          </span>
        )}
      </button>
    </div>
  )
}
