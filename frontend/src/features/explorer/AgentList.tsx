// The agents tab: one card per profile with its running state, badges, details and scheduled tasks.
import {
  Brain,
  CaretDown,
  ChatCircle,
  Clock,
  Lightning,
  PencilSimple,
  Robot,
  Timer,
  Trash,
  Wrench,
  ArrowsClockwise,
} from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useState, type ReactNode } from 'react'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { EmptyHint } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useDeleteAgent, type Agent, type AgentTask } from './api'
import { formatRecurrence, toolsText } from './rules'

const BUILT_IN = 'wyk'
const SHOWN_TASKS = 5

const two = (n: number) => String(n).padStart(2, '0')

export function ScheduledTaskRow({ task }: { task: AgentTask }) {
  const { t } = useI18n()
  const title = task.title || (task.description ?? '').slice(0, 60)
  const recurrence = task.recurrence ? formatRecurrence(task.recurrence, t) : ''
  const wake = task.wake_time ? new Date(task.wake_time) : null
  return (
    <div data-testid="task-row" className="flex items-center gap-2 text-xs">
      <span>{task.status === 'in_progress' ? '🔄' : '⏰'}</span>
      <span className="min-w-0 flex-1 truncate">{title}</span>
      {wake && !Number.isNaN(wake.getTime()) && (
        <span className="flex items-center gap-1 text-muted-foreground">
          <Clock className="size-3" />
          {two(wake.getHours())}:{two(wake.getMinutes())}
        </span>
      )}
      {recurrence !== '' && (
        <span className="flex items-center gap-1 text-primary">
          <ArrowsClockwise className="size-3" />
          {recurrence}
        </span>
      )}
    </div>
  )
}

export function AgentStatTile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-md bg-muted/50 px-2 py-1.5">
      <div className="text-[10px] text-muted-foreground">{label}</div>
      <div className="truncate font-mono text-xs">{value}</div>
    </div>
  )
}

interface AgentListProps {
  agents: Agent[]
  activeAgents: { agent_id: string }[]
  tasks: AgentTask[]
  onEdit: (agent: Agent) => void
}

export function AgentList({ agents, activeAgents, tasks, onEdit }: AgentListProps) {
  const [expanded, setExpanded] = useState<string | null>(null)
  const [asking, setAsking] = useState<string | null>(null)
  const remove = useDeleteAgent()
  const { t } = useI18n()
  if (agents.length === 0) return <EmptyHint label={t('explorer.empty.agents')} />
  const running = new Set(activeAgents.map((a) => a.agent_id))
  const shown = tasks.filter((task) => task.status === 'pending' || task.status === 'in_progress')
  const toggle = (id: string) => setExpanded((cur) => (cur === id ? null : id))

  return (
    <div className="flex flex-col gap-2">
      {agents.map((agent, i) => (
        <AgentCard
          key={agent.agent_id}
          agent={agent}
          index={i}
          isRunning={running.has(agent.agent_id)}
          isOpen={expanded === agent.agent_id}
          tasks={shown}
          onToggle={() => toggle(agent.agent_id)}
          actions={
            agent.agent_id !== BUILT_IN && (
              <AgentActions
                asking={asking === agent.agent_id}
                remove={remove}
                onAsk={() => {
                  remove.reset()
                  setAsking(agent.agent_id)
                }}
                onDelete={() => remove.mutate(agent.agent_id, { onSuccess: () => setAsking(null) })}
                onCancel={() => setAsking(null)}
                onEdit={() => onEdit(agent)}
              />
            )
          }
          error={asking === agent.agent_id && remove.isError ? remove.error.message : null}
        />
      ))}
    </div>
  )
}

interface AgentCardProps {
  agent: Agent
  index: number
  isRunning: boolean
  isOpen: boolean
  /** The scheduled tasks still to run. */
  tasks: AgentTask[]
  onToggle: () => void
  actions: ReactNode
  error: string | null
}

function AgentCard({ agent, index, isRunning, isOpen, tasks, onToggle, actions, error }: AgentCardProps) {
  const { t } = useI18n()
  return (
    <m.div
      data-testid={`agent-${agent.agent_id}`}
      initial={{ opacity: 0, y: 4 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ delay: index * 0.03 }}
      className="group rounded-lg border bg-card p-3"
    >
      <div className="flex items-start gap-3">
        <button type="button" onClick={onToggle} className="relative rounded-md bg-primary/10 p-2 text-primary" aria-label={t('explorer.agent.expand')}>
          <Robot className="size-5" weight="duotone" />
          {isRunning && <span className="absolute -right-0.5 -top-0.5 size-2.5 rounded-full bg-green-500" />}
        </button>
        <button type="button" onClick={onToggle} className="min-w-0 flex-1 text-left">
          <div className="flex items-center gap-2">
            <span className="truncate font-medium">{agent.name}</span>
            <span className="font-mono text-xs text-muted-foreground">{agent.agent_id}</span>
            {isRunning && (
              <Badge variant="secondary" className="gap-1 text-[10px]">
                <span className="size-1.5 animate-pulse rounded-full bg-green-500" />
                {t('explorer.agent.running')}
              </Badge>
            )}
          </div>
          {agent.description && <p className="line-clamp-2 text-xs text-muted-foreground">{agent.description}</p>}
        </button>
        {actions}
        <button type="button" onClick={onToggle} aria-label={t('explorer.agent.toggleDetails')}>
          <CaretDown className={cn('size-4 transition-transform', isOpen && 'rotate-180')} />
        </button>
      </div>
      {error !== null && (
        <p role="alert" className="mt-1 text-xs text-destructive">
          {error}
        </p>
      )}
      <button type="button" onClick={onToggle} className="mt-2 flex flex-wrap items-center gap-1.5 text-left">
        <AgentBadges agent={agent} />
      </button>
      <AnimatePresence initial={false}>
        {isOpen && (
          <m.div
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: 'auto', opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.2 }}
            className="overflow-hidden"
          >
            <AgentDetails agent={agent} tasks={tasks} />
          </m.div>
        )}
      </AnimatePresence>
    </m.div>
  )
}

/** Edit and delete, with the delete question in place of both while it is asked. */
function AgentActions({
  asking,
  remove,
  onAsk,
  onDelete,
  onCancel,
  onEdit,
}: {
  asking: boolean
  remove: { isPending: boolean }
  onAsk: () => void
  onDelete: () => void
  onCancel: () => void
  onEdit: () => void
}) {
  const { t } = useI18n()
  return (
    <div className="flex items-center gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
      {asking ? (
        <>
          <span className="text-xs">{t('explorer.agent.deleteQuestion')}</span>
          <Button size="sm" variant="destructive" disabled={remove.isPending} onClick={onDelete}>
            {remove.isPending ? t('explorer.common.pending') : t('explorer.common.yes')}
          </Button>
          <Button size="sm" variant="ghost" onClick={onCancel}>
            {t('explorer.common.no')}
          </Button>
        </>
      ) : (
        <>
          <Button size="icon" variant="ghost" title={t('explorer.agent.editTitle')} onClick={onEdit}>
            <PencilSimple />
          </Button>
          <Button size="icon" variant="ghost" title={t('explorer.agent.deleteTitle')} onClick={onAsk}>
            <Trash />
          </Button>
        </>
      )}
    </div>
  )
}

function AgentBadges({ agent }: { agent: Agent }) {
  const { t } = useI18n()
  return (
    <>
      {agent.model && <Badge variant="outline" className="font-mono text-[10px]">{agent.model}</Badge>}
      <Badge variant="outline" className="gap-1 text-[10px]">
        <Wrench className="size-3" />
        {toolsText(agent, t)}
      </Badge>
      {agent.has_custom_soul && (
        <Badge variant="outline" className="gap-1 text-[10px]">
          <Brain className="size-3" />
          {t('explorer.agent.customSoul')}
        </Badge>
      )}
      {agent.has_system_prompt_prefix && (
        <Badge variant="outline" className="gap-1 text-[10px]">
          <Lightning className="size-3" />
          {t('explorer.agent.customPrompt')}
        </Badge>
      )}
      {agent.channels.length > 0 && (
        <Badge variant="outline" className="gap-1 text-[10px]">
          <ChatCircle className="size-3" />
          {agent.channels.join(', ')}
        </Badge>
      )}
      {agent.auto_start && <Badge variant="outline" className="text-[10px]">{t('explorer.agent.autoStartBadge')}</Badge>}
    </>
  )
}

function AgentDetails({ agent, tasks }: { agent: Agent; tasks: AgentTask[] }) {
  const { t } = useI18n()
  const effective = agent.effective_tools ?? []
  const excluded = agent.excluded_tools ?? []
  return (
    <div className="mt-3 flex flex-col gap-3 border-t pt-3">
      <div className="grid grid-cols-4 gap-2">
        <AgentStatTile label={t('explorer.agent.temperature')} value={String(agent.temperature)} />
        <AgentStatTile label={t('explorer.agent.maxToolCalls')} value={String(agent.max_tool_calls)} />
        <AgentStatTile label={t('explorer.agent.model')} value={agent.model ?? t('explorer.agent.defaultModel')} />
        <AgentStatTile label={t('explorer.agent.workspace')} value={agent.workspace ?? t('explorer.agent.sharedWorkspace')} />
      </div>
      <div>
        <div className="mb-1 text-xs font-medium">{t('explorer.agent.effectiveTools', { count: effective.length })}</div>
        <div className="flex flex-wrap gap-1">
          {effective.map((tool) => (
            <Badge key={tool} variant="secondary" className={cn('font-mono text-[10px]', excluded.includes(tool) && 'text-destructive line-through')}>
              {tool}
            </Badge>
          ))}
        </div>
      </div>
      {excluded.length > 0 && (
        <div className="flex flex-wrap items-center gap-1">
          <span className="text-xs">{t('explorer.agent.excluded')}</span>
          {excluded.map((tool) => (
            <Badge key={tool} variant="secondary" className="font-mono text-[10px] text-destructive line-through">
              {tool}
            </Badge>
          ))}
        </div>
      )}
      {tasks.length > 0 && (
        <div>
          <div className="mb-1 flex items-center gap-1 text-xs font-medium">
            <Timer className="size-3.5" />
            {t('explorer.agent.scheduledTasks', { count: tasks.length })}
          </div>
          <div className="flex flex-col gap-1">
            {tasks.slice(0, SHOWN_TASKS).map((task) => (
              <ScheduledTaskRow key={String(task.id)} task={task} />
            ))}
            {tasks.length > SHOWN_TASKS && <span className="text-xs text-muted-foreground">{t('explorer.agent.more', { count: tasks.length - SHOWN_TASKS })}</span>}
          </div>
        </div>
      )}
    </div>
  )
}
