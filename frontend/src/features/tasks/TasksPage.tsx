// Routines: the recurring tasks the backend runs on a schedule, created in plain words, paused, resumed,
// deleted, each with the history of its runs.
import { ArrowsClockwise, CaretRight, Clock, Pause, Play, Plus, Repeat, Trash } from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { Input, Textarea } from '@/components/ui/input'
import { PageFrame, PageScroll } from '@/components/ui/page-frame'
import { Spinner } from '@/components/ui/spinner'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { errorText } from '@/lib/shell'
import { cn } from '@/lib/utils'
import {
  executionTone,
  priorityTone,
  scheduleText,
  useCreateRecurringTask,
  useDeleteRecurringTask,
  useRecurringTaskHistory,
  useRecurringTasks,
  useRefreshWhenDue,
  useUpdateRecurringTask,
  type Priority,
  type RecurringTask,
} from './api'

type Translate = I18nValue['t']

const PRIORITIES: Priority[] = ['low', 'medium', 'high']
const ACTIVE_PRIORITY: Record<Priority, string> = {
  low: 'bg-success text-success-foreground',
  medium: 'bg-warning text-warning-foreground',
  high: 'bg-destructive text-white',
}

// Priorities and run states are stored as words of the backend's; shown, they are the interface's (an unknown
// word as it is).
const PRIORITY_WORDS = new Set<string>(PRIORITIES)
const STATUS_WORDS = new Set(['completed', 'failed', 'running'])
const priorityWord = (t: Translate, p: string) => (PRIORITY_WORDS.has(p) ? t(`tasks.priorities.${p as Priority}`) : p)
const statusWord = (t: Translate, s: string) =>
  STATUS_WORDS.has(s) ? t(`tasks.statuses.${s as 'completed' | 'failed' | 'running'}`) : s

const localDateTime = (iso: string, locale: string) => {
  const d = new Date(iso)
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(locale)
}

function RecurringTaskForm({ onClose }: { onClose: () => void }) {
  const { t } = useI18n()
  const create = useCreateRecurringTask()
  const [title, setTitle] = useState('')
  const [description, setDescription] = useState('')
  const [recurrence, setRecurrence] = useState('')
  const [priority, setPriority] = useState<Priority>('low')
  const canCreate = title.trim() !== '' && recurrence.trim() !== '' && !create.isPending

  const submit = () => {
    if (!canCreate) return
    create
      .mutateAsync({ title: title.trim(), description: description.trim(), recurrence: recurrence.trim(), priority })
      .then(
        () => {
          toast.success(t('tasks.created'))
          onClose()
        },
        // the backend says why (an unreadable schedule names what it could not read)
        (err: unknown) => toast.error(t('tasks.createFailed'), { description: errorText(err) }),
      )
  }

  return (
    <form
      className="stack-3 rounded-xl border bg-card p-4"
      onSubmit={(e) => {
        e.preventDefault()
        submit()
      }}
    >
      <Input value={title} onChange={(e) => setTitle(e.target.value)} placeholder={t('tasks.titlePlaceholder')} aria-label={t('tasks.titlePlaceholder')} autoFocus />
      <Textarea
        value={description}
        onChange={(e) => setDescription(e.target.value)}
        placeholder={t('tasks.descriptionPlaceholder')}
        aria-label={t('tasks.descriptionPlaceholder')}
        rows={3}
      />
      <Input
        value={recurrence}
        onChange={(e) => setRecurrence(e.target.value)}
        placeholder={t('tasks.recurrencePlaceholder')}
        aria-label={t('tasks.recurrencePlaceholder')}
      />
      <div className="flex items-center gap-2 text-sm">
        <span className="text-muted-foreground">{t('tasks.priority')}</span>
        <div role="tablist" className="flex gap-1 rounded-lg bg-muted p-0.5">
          {PRIORITIES.map((p) => (
            <button
              key={p}
              type="button"
              role="tab"
              aria-selected={priority === p}
              onClick={() => setPriority(p)}
              className={cn('rounded-md px-2.5 py-0.5 text-xs font-medium transition-colors', priority === p ? ACTIVE_PRIORITY[p] : 'text-muted-foreground hover:text-foreground')}
            >
              {priorityWord(t, p)}
            </button>
          ))}
        </div>
      </div>
      <div className="flex justify-end gap-2">
        <Button type="button" variant="ghost" onClick={onClose}>
          {t('tasks.cancel')}
        </Button>
        <Button type="submit" disabled={!canCreate}>
          {create.isPending ? t('tasks.creating') : t('tasks.create')}
        </Button>
      </div>
    </form>
  )
}

function History({ id }: { id: string }) {
  const { t, locale } = useI18n()
  const history = useRecurringTaskHistory(id)
  if (history.isLoading) return <Spinner size="xs" />
  const runs = history.data ?? []
  if (runs.length === 0) return <p className="text-xs text-muted-foreground">{t('tasks.noExecutions')}</p>
  return (
    <ul className="stack-1">
      {runs.map((run) => (
        <li key={run.id} className="flex items-center gap-2 text-xs" data-testid="execution">
          <Badge variant="outline" className={executionTone(run.status)}>
            {statusWord(t, run.status)}
          </Badge>
          <span className="text-muted-foreground">{localDateTime(run.created_at, locale)}</span>
          {run.summary && <span className="max-w-[200px] truncate" title={run.summary}>{run.summary}</span>}
        </li>
      ))}
    </ul>
  )
}

function RecurringTaskRow({ task }: { task: RecurringTask }) {
  const { t, locale } = useI18n()
  const [open, setOpen] = useState(false)
  const [confirming, setConfirming] = useState(false)
  const update = useUpdateRecurringTask()
  const remove = useDeleteRecurringTask()

  // Toasts follow the request's promise: the row may be gone from the refreshed list by the time it settles.
  const toggle = () =>
    update.mutateAsync({ id: task.id, enabled: !task.enabled }).then(
      () => toast.success(task.enabled ? t('tasks.paused') : t('tasks.resumed')),
      () => toast.error(t('tasks.updateFailed')),
    )
  const del = () =>
    remove.mutateAsync(task.id).then(
      () => {
        toast.success(t('tasks.deleted'))
        setConfirming(false)
      },
      () => toast.error(t('tasks.deleteFailed')),
    )

  return (
    <m.li initial={{ opacity: 0 }} animate={{ opacity: 1 }} className="rounded-xl border bg-card" data-testid="task-row">
      <div className="flex items-start gap-2 p-3">
        <button type="button" className="flex min-w-0 flex-1 flex-col items-start gap-1 text-left" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
          <span className="flex items-center gap-2">
            <CaretRight className={cn('size-3.5 transition-transform', open && 'rotate-90')} />
            <span className={cn('font-medium', !task.enabled && 'text-muted-foreground line-through')} data-testid="task-title">
              {task.title}
            </span>
            <span className={cn('text-xs', priorityTone(task.priority))} data-testid="task-priority">
              {priorityWord(t, task.priority)}
            </span>
          </span>
          <span className="flex flex-wrap items-center gap-3 pl-5 text-xs text-muted-foreground">
            <span className="inline-flex items-center gap-1">
              <Repeat />
              {scheduleText(task)}
            </span>
            {task.next_occurrence && (
              <span className="inline-flex items-center gap-1">
                <Clock />
                {localDateTime(task.next_occurrence, locale)}
              </span>
            )}
          </span>
        </button>
        <Button
          variant="ghost"
          size="icon-sm"
          onClick={toggle}
          disabled={update.isPending}
          title={task.enabled ? t('tasks.pause') : t('tasks.resume')}
          aria-label={task.enabled ? t('tasks.pause') : t('tasks.resume')}
        >
          {task.enabled ? <Pause /> : <Play />}
        </Button>
        <Button variant="ghost" size="icon-sm" onClick={() => setConfirming(true)} aria-label={t('tasks.delete')} title={t('tasks.delete')}>
          <Trash />
        </Button>
      </div>
      {confirming && (
        <div className="flex items-center justify-between gap-2 border-t bg-destructive/5 px-3 py-2 text-sm">
          <span>{t('tasks.deleteConfirm')}</span>
          <span className="flex gap-2">
            <Button size="sm" variant="ghost" onClick={() => setConfirming(false)}>
              {t('tasks.cancel')}
            </Button>
            <Button size="sm" variant="destructive" onClick={del} disabled={remove.isPending}>
              {t('tasks.delete')}
            </Button>
          </span>
        </div>
      )}
      {open && (
        <div className="stack-2 border-t px-3 py-3 pl-8 text-sm">
          {task.description && <p className="whitespace-pre-wrap text-muted-foreground">{task.description}</p>}
          <h4 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t('tasks.history')}</h4>
          <History id={task.id} />
        </div>
      )}
    </m.li>
  )
}

export default function TasksPage() {
  const { t } = useI18n()
  const tasks = useRecurringTasks()
  useRefreshWhenDue(tasks.data, tasks.refetch)
  const [formOpen, setFormOpen] = useState(false)
  const list = tasks.data ?? []
  return (
    <PageScroll>
      <PageFrame className="max-w-3xl">
        <div className="mb-6 flex items-center justify-between gap-4">
          <div className="flex items-center gap-2">
            <ArrowsClockwise className="size-6 text-muted-foreground" />
            <h1 className="text-2xl font-semibold">{t('tasks.title')}</h1>
            {list.length > 0 && (
              <Badge variant="secondary" data-testid="task-count">
                {list.length}
              </Badge>
            )}
          </div>
          <Button onClick={() => setFormOpen((o) => !o)}>
            <Plus />
            {t('tasks.newRoutine')}
          </Button>
        </div>
        <AnimatePresence initial={false}>
          {formOpen && (
            <m.div key="form" initial={{ height: 0, opacity: 0 }} animate={{ height: 'auto', opacity: 1 }} exit={{ height: 0, opacity: 0 }} className="mb-6 overflow-hidden">
              <RecurringTaskForm onClose={() => setFormOpen(false)} />
            </m.div>
          )}
        </AnimatePresence>
        {tasks.isLoading ? (
          <div className="flex justify-center py-12">
            <Spinner size="md" />
          </div>
        ) : list.length === 0 ? (
          <EmptyState icon={<ArrowsClockwise />} title={t('tasks.emptyTitle')} description={t('tasks.emptyDescription')} />
        ) : (
          <ul className="stack-2">
            {list.map((task) => (
              <RecurringTaskRow key={task.id} task={task} />
            ))}
          </ul>
        )}
      </PageFrame>
    </PageScroll>
  )
}
