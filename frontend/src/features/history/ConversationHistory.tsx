import {
  Archive,
  ArrowCounterClockwise,
  CaretDown,
  CaretUp,
  ChatCircle,
  Check,
  Folder,
  GitBranch,
  PushPin,
  Trash,
} from '@phosphor-icons/react'
import { AnimatePresence, LayoutGroup, m } from 'motion/react'
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { ConfirmDialog } from '@/components/ui/alert-dialog'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { shownConversationTitle, useChatStatus, type Conversation, useConversationContext } from '@/features/chat'
import { useApplicationGitStatus, useApplications, useCreateFolderInRoot, useRepoGitStatus, type GitFileChange } from '@/features/knowledge'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { relativeTime, useMinuteClock } from '@/lib/clock'
import { modifierShortcut, useModifierKeyLabel } from '@/lib/platform'
import { paths, sectionOf } from '@/lib/routes'
import { useLatest } from '@/lib/useLatest'
import { cn } from '@/lib/utils'
import { useModifierHeld } from './clock'
import { flattenGroups, groupConversations, groupKey, MAX_JUMP_TARGETS } from './grouping'

const DOUBLE_CLICK_MS = 220

function stop(e: MouseEvent) {
  e.stopPropagation()
}

// Memoised, as are its rows: the store changes with every answer's progress, a row renders when what it shows does.
export const ConversationHistory = memo(function ConversationHistory() {
  const { t } = useI18n()
  const store = useConversationContext()
  const { chatStatus, streamingConversationIds } = useChatStatus()
  const { pathname } = useLocation()
  const navigate = useNavigate()
  const now = useMinuteClock()
  const held = useModifierHeld()
  const symbol = useModifierKeyLabel()
  const [closed, setClosed] = useState<Set<string>>(() => new Set())
  const [archiveOpen, setArchiveOpen] = useState(false)

  const { currentConversationId } = store
  // A new conversation's row (its menus, dialog and motion) is built in a deferred render, in slices, not in
  // the task of the key press that sent the first message.
  const conversations = useDeferredValue(store.conversations)
  const groups = useMemo(() => groupConversations(conversations, now), [conversations, now])
  const jumpIds = useMemo(() => flattenGroups(groups).slice(0, MAX_JUMP_TARGETS).map((c) => c.id), [groups])
  const onChatPage = sectionOf(pathname) === 'chat'

  const select = useLatest((id: string) => {
    store.selectConversation(id)
    navigate(paths.conversation(id))
  })
  const remove = useLatest((id: string) => store.deleteConversation(id))
  const rename = useLatest((id: string, title: string) => store.renameConversation(id, title))
  const pin = useLatest((id: string, pinned: boolean) => store.setPinned(id, pinned))
  const settle = useLatest((id: string, settled: boolean) => store.setSettled(id, settled))
  const actions = useMemo(() => ({ select, remove, rename, pin, settle }), [select, remove, rename, pin, settle])

  const row = (c: Conversation, archived = false) => {
    const position = archived ? -1 : jumpIds.indexOf(c.id)
    const jumpLabel = held && symbol && position >= 0 ? modifierShortcut(symbol, String(position + 1)) : null
    const isCurrent = c.id === currentConversationId
    return (
      <ConversationRow
        key={c.id}
        conversation={c}
        archived={archived}
        now={now}
        jumpLabel={jumpLabel}
        isActive={isCurrent && onChatPage}
        isStreaming={streamingConversationIds.has(c.id) || (isCurrent && (chatStatus === 'streaming' || chatStatus === 'submitted'))}
        actions={actions}
      />
    )
  }

  const toggleGroup = (key: string) =>
    setClosed((prev) => {
      const next = new Set(prev)
      if (next.has(key)) next.delete(key)
      else next.add(key)
      return next
    })

  const ageGroups: [TextKey, Conversation[]][] = [
    ['sidebar.today', groups.today],
    ['sidebar.yesterday', groups.yesterday],
    ['sidebar.last7Days', groups.last7],
    ['sidebar.older', groups.older],
  ]

  return (
    // one layout group: a row that moves others makes them slide too, though they do not render
    <LayoutGroup>
      <div data-slot="conversation-history" className="flex min-h-0 flex-1 flex-col">
        <div
          data-testid="history-list"
          className="min-h-0 flex-1 overflow-y-auto px-2 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden [mask-image:linear-gradient(to_bottom,transparent,black_0.5rem,black_calc(100%-0.5rem),transparent)]"
        >
          {conversations.length === 0 ? (
            <div className="flex h-full flex-col items-center justify-center gap-2 py-8 text-sm text-muted-foreground">
              <ChatCircle size={40} className="opacity-50" />
              {t('sidebar.noConversations')}
            </div>
          ) : (
            <>
              {groups.pinned.length > 0 && (
                <Section key="pinned" title={t('sidebar.pinned')} icon={<PushPin weight="fill" size={12} />}>
                  {groups.pinned.map((c) => row(c))}
                </Section>
              )}
              {[...groups.byProject.entries()].map(([key, entries]) => {
                const isClosed = closed.has(key)
                return (
                  <div key={`group:${key}`} className="mt-2" data-testid={`history-group-${key}`}>
                    <button
                      type="button"
                      className="flex w-full items-center gap-1.5 rounded-md px-2 py-1 text-xs font-medium text-muted-foreground hover:bg-sidebar-accent"
                      onClick={() => toggleGroup(key)}
                      aria-expanded={!isClosed}
                    >
                      <Folder size={12} />
                      <span className="truncate">{isClosed ? `${key} (${entries.length})` : key}</span>
                      {isClosed ? <CaretDown size={10} className="ml-auto" /> : <CaretUp size={10} className="ml-auto" />}
                    </button>
                    <AnimatePresence initial={false}>{!isClosed && entries.map((c) => row(c))}</AnimatePresence>
                  </div>
                )
              })}
              {ageGroups.map(([key, entries]) =>
                entries.length === 0 ? null : (
                  <Section key={key} title={t(key)}>
                    {entries.map((c) => row(c))}
                  </Section>
                ),
              )}
            </>
          )}
        </div>
        <div className="border-t px-2 py-1.5">
          {archiveOpen && groups.archived.length > 0 && (
            <div data-testid="archive-list" className="max-h-56 overflow-y-auto pb-1">
              <AnimatePresence initial={false}>{groups.archived.map((c) => row(c, true))}</AnimatePresence>
            </div>
          )}
          <button
            type="button"
            className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-xs text-muted-foreground hover:bg-sidebar-accent"
            onClick={() => setArchiveOpen((o) => !o)}
            aria-expanded={archiveOpen}
          >
            <Archive size={14} />
            {t('sidebar.archive')}
            {groups.archived.length > 0 && (
              <span className="rounded-full bg-muted px-1.5 text-[10px] tabular-nums">{groups.archived.length}</span>
            )}
            {archiveOpen ? <CaretUp size={10} className="ml-auto" /> : <CaretDown size={10} className="ml-auto" />}
          </button>
        </div>
      </div>
    </LayoutGroup>
  )
})

function Section({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <div className="mt-2">
      <div className="flex items-center gap-1.5 px-2 py-1 text-xs font-medium text-muted-foreground">
        {icon}
        {title}
      </div>
      <AnimatePresence initial={false}>{children}</AnimatePresence>
    </div>
  )
}

/** What a row does with its conversation, one object for every row (it does not change). */
export interface RowActions {
  select: (id: string) => void
  remove: (id: string) => void
  rename: (id: string, title: string) => void
  pin: (id: string, pinned: boolean) => void
  settle: (id: string, settled: boolean) => void
}

export interface ConversationRowProps {
  conversation: Conversation
  archived: boolean
  now: number
  jumpLabel: string | null
  isActive: boolean
  isStreaming: boolean
  actions: RowActions
}

// The list is made afresh whenever a conversation's messages change, so a row compares what it shows: the
// conversation's fields (its messages aside, which it does not show) and its other props.
function sameConversation(a: Conversation, b: Conversation): boolean {
  if (a === b) return true
  for (const key of Object.keys(a) as (keyof Conversation)[]) {
    if (key === 'messages') continue
    const x = a[key]
    const y = b[key]
    if (x instanceof Date && y instanceof Date ? x.getTime() !== y.getTime() : x !== y) return false
  }
  return Object.keys(a).length === Object.keys(b).length
}
const sameRow = (a: ConversationRowProps, b: ConversationRowProps) =>
  a.archived === b.archived &&
  a.now === b.now &&
  a.jumpLabel === b.jumpLabel &&
  a.isActive === b.isActive &&
  a.isStreaming === b.isStreaming &&
  a.actions === b.actions &&
  sameConversation(a.conversation, b.conversation)

/**
 * A click selects the row once the double-click time has passed; a double click renames it instead,
 * in a field that Enter or leaving it commits and Escape abandons.
 */
function useClickOrRename(shownTitle: string, title: string | undefined, onSelect: () => void, onRename: (title: string) => void) {
  const [renaming, setRenaming] = useState(false)
  const [draft, setDraft] = useState(shownTitle)
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const inputRef = useRef<HTMLInputElement>(null)

  useEffect(() => () => {
    if (clickTimer.current) clearTimeout(clickTimer.current)
  }, [])
  useEffect(() => {
    if (renaming) inputRef.current?.select()
  }, [renaming])

  const onClick = (e: MouseEvent) => {
    if (renaming || e.detail > 1) return
    if (clickTimer.current) clearTimeout(clickTimer.current)
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null
      onSelect()
    }, DOUBLE_CLICK_MS)
  }
  const onDoubleClick = () => {
    if (clickTimer.current) clearTimeout(clickTimer.current)
    clickTimer.current = null
    if (renaming) return
    setDraft(shownTitle)
    setRenaming(true)
  }
  const commit = () => {
    if (!renaming) return
    const next = draft.trim()
    setRenaming(false)
    if (next !== '' && next !== title) onRename(next)
  }
  const onInputKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault()
      commit()
    } else if (e.key === 'Escape') {
      e.preventDefault()
      setDraft(shownTitle)
      setRenaming(false)
    }
  }
  return { renaming, draft, setDraft, inputRef, onClick, onDoubleClick, commit, onInputKey }
}

export const ConversationRow = memo(function ConversationRow({ conversation: c, archived, now, jumpLabel, isActive, isStreaming, actions }: ConversationRowProps) {
  const { t } = useI18n()
  const onSelect = () => actions.select(c.id)
  const onRename = (title: string) => actions.rename(c.id, title)
  const { remove } = actions
  const id = c.id
  const onDelete = useCallback(() => remove(id), [remove, id])
  const shownTitle = shownConversationTitle(c.title, t)
  const { renaming, draft, setDraft, inputRef, onClick, onDoubleClick, commit, onInputKey } = useClickOrRename(shownTitle, c.title, onSelect, onRename)
  const [confirmDelete, setConfirmDelete] = useState(false)
  const age = relativeTime(archived && c.settledAt ? c.settledAt : c.updatedAt, now, t)

  const onRowKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault()
      onSelect()
    }
  }

  const title = renaming ? (
    <input
      ref={inputRef}
      aria-label={t('sidebar.rename')}
      className="min-w-0 flex-1 rounded-sm bg-background px-1 text-sm outline-hidden ring-1 ring-ring"
      value={draft}
      autoFocus
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={onInputKey}
      onBlur={commit}
      onClick={stop}
      onDoubleClick={stop}
    />
  ) : (
    <span className={cn('min-w-0 flex-1 truncate', archived && 'text-muted-foreground')}>{shownTitle}</span>
  )

  const jump = jumpLabel ? (
    <span data-testid="jump-label" className="ml-1 shrink-0 rounded-full bg-muted px-1.5 font-mono text-[10px] text-muted-foreground">
      {jumpLabel}
    </span>
  ) : null

  return (
    <m.div
      layout="position"
      initial={{ opacity: 0, x: -8 }}
      animate={{ opacity: 1, x: 0 }}
      exit={{ opacity: 0, x: -4 }}
      transition={{ duration: 0.15 }}
    >
      <div
        role="button"
        tabIndex={0}
        data-testid="conversation-row"
        data-conversation-id={c.id}
        data-active={isActive || undefined}
        aria-current={isActive ? 'page' : undefined}
        className={cn(
          'group relative cursor-pointer rounded-lg px-2 text-sm outline-hidden',
          isActive ? 'bg-sidebar-accent ring-1 ring-sidebar-border' : 'hover:bg-sidebar-accent/60',
          archived ? 'flex h-9 items-center gap-2' : 'py-1.5',
        )}
        onClick={onClick}
        onDoubleClick={onDoubleClick}
        onKeyDown={onRowKey}
      >
        {archived ? (
          <>
            {title}
            <span className="text-xs text-muted-foreground group-hover:hidden group-focus-within:hidden">{age}</span>
            <span className="hidden items-center gap-0.5 group-hover:flex group-focus-within:flex">
              <IconButton label={t('sidebar.restore')} onClick={() => actions.settle(c.id, false)}>
                <ArrowCounterClockwise size={14} />
              </IconButton>
              <IconButton label={t('common.delete')} onClick={() => setConfirmDelete(true)}>
                <Trash size={14} />
              </IconButton>
            </span>
          </>
        ) : (
          <>
            <div className="flex items-center gap-2">
              {title}
              {isStreaming ? (
                <span className="flex shrink-0 animate-pulse items-center gap-1 text-xs text-brand-text">
                  <span className="size-2.5 animate-spin rounded-full border border-current border-t-transparent" />
                  {t('sidebar.working')}
                </span>
              ) : (
                <span className="shrink-0 text-xs text-muted-foreground">{age}</span>
              )}
              {jump}
            </div>
            <RowDetails conversation={c} actions={actions} />
          </>
        )}
      </div>
      <ConfirmDialog
        open={confirmDelete}
        onOpenChange={setConfirmDelete}
        title={t('sidebar.deleteConversationTitle')}
        description={t('sidebar.deleteConversationMessage')}
        cancelLabel={t('common.cancel')}
        confirmLabel={t('common.delete')}
        onConfirm={onDelete}
        onContentClick={stop}
      />
    </m.div>
  )
}, sameRow)

/** The open row's second line, shown on hover or focus: its type, repository, message count and actions. */
function RowDetails({ conversation: c, actions }: { conversation: Conversation; actions: RowActions }) {
  const { t } = useI18n()
  return (
    <div className="grid grid-rows-[0fr] transition-[grid-template-rows] delay-75 duration-150 group-hover:grid-rows-[1fr] group-hover:delay-0 group-focus-within:grid-rows-[1fr] group-focus-within:delay-0">
      <div className="flex min-h-0 items-center gap-1 overflow-hidden text-xs text-muted-foreground">
        {/* the type is the backend's word: one the texts do not know shows as its key */}
        <span>{t(`chatType.${c.chatType ?? 'general'}` as TextKey)}</span>
        {c.chatType === 'code' && (c.projectId || c.repoPath) && (
          <GitSummary projectId={c.projectId} repoPath={c.repoPath} />
        )}
        {(c.messageCount ?? 0) > 0 && <span>· {c.messageCount}</span>}
        <span className="ml-auto flex items-center gap-0.5 pt-0.5">
          <IconButton label={c.pinned ? t('sidebar.unpin') : t('sidebar.pin')} onClick={() => actions.pin(c.id, !c.pinned)}>
            <PushPin size={13} weight={c.pinned ? 'fill' : 'regular'} />
          </IconButton>
          <MoveToProjectMenu conversation={c} />
          <button
            type="button"
            aria-label={t('sidebar.markDone')}
            className="flex h-5 items-center gap-1 rounded-full border px-1.5 text-[10px] hover:bg-background"
            onClick={(e) => {
              e.stopPropagation()
              actions.settle(c.id, true)
            }}
          >
            <Check size={10} />
            {t('sidebar.settle')}
          </button>
        </span>
      </div>
    </div>
  )
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className="flex size-6 items-center justify-center rounded-md text-muted-foreground hover:bg-background hover:text-foreground"
      onClick={(e) => {
        e.stopPropagation()
        onClick()
      }}
      onDoubleClick={stop}
    >
      {children}
    </button>
  )
}

const MoveToProjectMenu = memo(function MoveToProjectMenu({ conversation }: { conversation: Conversation }) {
  const { t } = useI18n()
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button
          type="button"
          aria-label={t('sidebar.moveToProject')}
          title={t('sidebar.moveToProject')}
          className="flex size-6 items-center justify-center rounded-md text-muted-foreground hover:bg-background hover:text-foreground"
          onClick={stop}
          onDoubleClick={stop}
        >
          <Folder size={13} />
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="w-52" onClick={stop}>
        <MoveToProjectItems conversation={conversation} />
      </DropdownMenuContent>
    </DropdownMenu>
  )
}, (a, b) => sameConversation(a.conversation, b.conversation))

/** The open menu: the conversations and projects are read while it is open, not by every row's closed menu. */
function MoveToProjectItems({ conversation }: { conversation: Conversation }) {
  const { t } = useI18n()
  const { conversations, linkProject, setFolder } = useConversationContext()
  const { data: apps, refetch: refetchApps } = useApplications()
  const createProject = useCreateFolderInRoot()
  const [newFolder, setNewFolder] = useState('')
  const current = groupKey(conversation)
  const appNames = useMemo(() => new Set((apps?.applications ?? []).map((a) => a.name)), [apps])
  const entries = useMemo(() => {
    const seen = new Set<string>()
    const out: string[] = []
    for (const c of conversations) {
      const key = groupKey(c)
      if (key && !seen.has(key)) {
        seen.add(key)
        out.push(key)
      }
    }
    for (const a of apps?.applications ?? []) {
      if (a.name && !seen.has(a.name)) {
        seen.add(a.name)
        out.push(a.name)
      }
    }
    return out
  }, [conversations, apps])

  const choose = (name: string) => {
    if (appNames.has(name)) linkProject(name, conversation.id)
    else setFolder(conversation.id, name)
  }
  // A new name is a real project folder in the projects root; the conversation is linked to it once made.
  const linkNewProject = (name: string) => {
    const link = () => {
      if (conversation.folder) setFolder(conversation.id, '')
      linkProject(name, conversation.id)
      setNewFolder('')
    }
    if (appNames.has(name)) return link()
    // the link follows even when the menu was closed meanwhile (mutate()'s own callbacks end with it)
    createProject
      .mutateAsync({ root: 'projects', parent_path: '', name })
      .then(() => refetchApps())
      .then(link, () => undefined)
  }

  return (
    <>
      <div className="max-h-52 overflow-y-auto">
        {entries.map((name) => (
          <DropdownMenuItem key={name} onSelect={() => choose(name)}>
            <Folder size={14} />
            <span className="truncate">{name}</span>
            {name === current && <Check size={14} className="ml-auto" />}
          </DropdownMenuItem>
        ))}
      </div>
      {current && (
        <DropdownMenuItem
          onSelect={() => {
            setFolder(conversation.id, '')
            if (conversation.projectId) linkProject('', conversation.id)
          }}
        >
          {t('sidebar.removeFromProject')}
        </DropdownMenuItem>
      )}
      <DropdownMenuSeparator />
      <input
        className="h-7 w-full rounded-md bg-transparent px-2 text-xs outline-hidden placeholder:text-muted-foreground"
        placeholder={t('sidebar.newFolder')}
        value={newFolder}
        onChange={(e) => {
          setNewFolder(e.target.value)
          if (createProject.isError) createProject.reset()
        }}
        onKeyDown={(e) => {
          e.stopPropagation()
          if (e.key === 'Enter') {
            const name = newFolder.trim()
            if (name && !createProject.isPending) linkNewProject(name)
          }
        }}
      />
      {createProject.isError && (
        <p role="alert" className="px-2 py-1 text-xs text-destructive">
          {createProject.error.message}
        </p>
      )}
    </>
  )
}

function sums(files: GitFileChange[] | undefined): [number, number] {
  let added = 0
  let removed = 0
  for (const f of files ?? []) {
    added += f.added_lines ?? 0
    removed += f.removed_lines ?? 0
  }
  return [added, removed]
}

export function GitSummary({ projectId, repoPath }: { projectId?: string; repoPath?: string | null }) {
  const app = useApplicationGitStatus(projectId ?? '', !!projectId)
  const repo = useRepoGitStatus(repoPath ?? '', !projectId && !!repoPath)
  const status = projectId ? app.data : repo.data
  if (!status?.initialized) return null
  let [added, removed] = sums(status.files)
  let commits = 0
  if (!projectId && added === 0 && removed === 0 && (status.branch_commits ?? 0) > 0) {
    ;[added, removed] = sums(status.branch_files)
    commits = status.branch_commits ?? 0
  }
  return (
    <span data-testid="git-summary" className="flex min-w-0 items-center gap-1 font-mono tabular-nums">
      <GitBranch size={11} />
      <span className="truncate">{status.branch || 'HEAD'}</span>
      {(added > 0 || removed > 0) && (
        <span>
          <span className="text-success">+{added}</span> <span className="text-destructive">−{removed}</span>
        </span>
      )}
      {commits > 0 && <span>· {commits}c</span>}
    </span>
  )
}
