// The header's pieces: the chat-type menu, the title with rename and delete, the repository status of a
// code conversation, and the sources and documents menus. Each is memoised: the header renders with every
// change to the messages, its closed menus and dialogs only when what they show changes.
import { BookOpen, CaretDown, Check, FileText, GitBranch, GitDiff } from '@phosphor-icons/react'
import { memo, useEffect, useMemo, useRef, useState } from 'react'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useApplication, useApplicationGitStatus, useRepoGitStatus } from '@/features/knowledge'
import type { ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useUIContext } from './chatContexts'
import { codeWorkspace, type ChatType } from './chatType'
import { useConversationContext } from './ConversationProvider'
import { shownConversationTitle, type Conversation } from './conversations'

export const ChatTypeMenu = memo(function ChatTypeMenu({ effective, stored, icon: TypeIcon, onPick }: { effective: ChatType; stored: ChatType | 'auto' | null; icon: React.ElementType; onPick: (type: ChatType | null) => void }) {
  const { t } = useI18n()
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="sm" title={t('chatType.tooltip')} data-testid="chat-type-menu" className="shrink-0">
          <TypeIcon /> {t(`chatType.${effective}`)}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="w-44">
        <DropdownMenuItem data-testid="chat-type-auto" onSelect={() => onPick(null)}>
          <span className="flex-1">{t('chatType.auto')}</span>
          {(!stored || stored === 'auto') && <Check />}
        </DropdownMenuItem>
        {(['code', 'docs', 'general'] as const).map((k) => (
          <DropdownMenuItem key={k} data-testid={`chat-type-${k}`} onSelect={() => onPick(k)}>
            <span className="flex-1">{t(`chatType.${k}`)}</span>
            {stored === k && <Check />}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
})

/** The title: a menu to rename (in place) or delete (after a confirmation). Given the conversation's id and title,
 * not the conversation, which is made afresh with each change to its messages. */
export const TitleMenu = memo(function TitleMenu({ id, title, onRename, onDelete }: { id: string | undefined; title: string; onRename: (id: string, title: string) => void; onDelete: (id: string) => void }) {
  const { t } = useI18n()
  const [editing, setEditing] = useState(false)
  const [draftTitle, setDraftTitle] = useState('')
  const [confirmDelete, setConfirmDelete] = useState(false)
  const titleInput = useRef<HTMLInputElement>(null)
  const commitTitle = () => {
    const next = draftTitle.trim()
    if (id && next && next !== title) onRename(id, next)
    setEditing(false)
  }
  if (editing)
    return (
      <input
        ref={titleInput}
        data-testid="chat-title-input"
        className="w-64 min-w-0 rounded border bg-transparent px-2 py-0.5"
        value={draftTitle}
        onChange={(e) => setDraftTitle(e.target.value)}
        onBlur={commitTitle}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commitTitle()
          if (e.key === 'Escape') setEditing(false)
        }}
      />
    )
  if (!id) return <span className="truncate">{t('sidebar.newChatShort')}</span>
  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="sm" data-testid="chat-title" className="min-w-0 max-w-xs shrink">
            <span className="truncate">{shownConversationTitle(title, t)}</span>
            <CaretDown />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start" className="w-44">
          <DropdownMenuItem
            onSelect={() => {
              setDraftTitle(title)
              setTimeout(() => {
                setEditing(true)
                setTimeout(() => titleInput.current?.focus())
              })
            }}
          >
            {t('header.rename')}
          </DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem className="text-destructive" onSelect={() => setConfirmDelete(true)}>
            {t('header.delete')}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <AlertDialog open={confirmDelete} onOpenChange={setConfirmDelete}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{t('chat.deleteConversationTitle')}</AlertDialogTitle>
            <AlertDialogDescription>{t('chat.deleteConversationMessage')}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>{t('header.cancel')}</AlertDialogCancel>
            <AlertDialogAction className="bg-destructive text-white" onClick={() => onDelete(id)}>
              {t('header.delete')}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  )
})

/** A project conversation reads the project's status and folder; any other code conversation its repository's. */
function useHeaderWorkspace(conv: Conversation | undefined, effective: ChatType, read: readonly ChatMessage[]) {
  const { setRepoPath } = useConversationContext()
  const rooted = useRef(new Set<string>())
  const workspace = useMemo(() => codeWorkspace(conv, effective, read), [conv, effective, read])
  const projectId = workspace && 'project' in workspace ? workspace.project : ''
  const repoPath = workspace && 'repo' in workspace ? workspace.repo : ''
  const projectStatus = useApplicationGitStatus(projectId, projectId !== '')
  const project = useApplication(projectId)
  const repoStatus = useRepoGitStatus(repoPath, repoPath !== '')
  const git = projectId ? projectStatus.data : repoPath ? repoStatus.data : undefined
  const diffFolder = projectId ? (project.data?.path ?? null) : repoStatus.data?.root || repoPath || null
  const repoRoot = repoPath ? repoStatus.data?.root : undefined
  useEffect(() => {
    if (!conv || conv.projectId || !repoRoot || conv.repoPath === repoRoot || rooted.current.has(conv.id)) return
    rooted.current.add(conv.id)
    setRepoPath(conv.id, repoRoot)
  }, [conv, repoRoot, setRepoPath])
  return { workspace, git, diffFolder }
}

/** The branch with its ahead/behind counts and changed lines, and the diff panel's toggle. */
export const GitStatus = memo(function GitStatus({ conv, effective, read }: { conv: Conversation | undefined; effective: ChatType; read: readonly ChatMessage[] }) {
  const { t } = useI18n()
  const ui = useUIContext()
  const { workspace, git, diffFolder } = useHeaderWorkspace(conv, effective, read)
  if (!workspace || !git) return null
  const toggleDiff = () => diffFolder && ui.setDiffPanelPath(ui.diffPanelPath === diffFolder ? null : diffFolder)
  const added = git.files?.reduce((n, f) => n + (f.added_lines ?? 0), 0) ?? 0
  const removed = git.files?.reduce((n, f) => n + (f.removed_lines ?? 0), 0) ?? 0
  return (
    <>
      {git.initialized && (
        <button type="button" title={t('chat.viewDiffs')} data-testid="chat-git-badge" onClick={toggleDiff} className="hidden min-w-0 items-center gap-1 rounded-full border px-2 py-0.5 text-xs @xl:flex">
          <GitBranch className="shrink-0" />
          <span data-testid="chat-git-branch" className="truncate">{git.branch || 'HEAD'}</span>
          {(git.ahead ?? 0) > 0 && <span>↑{git.ahead}</span>}
          {(git.behind ?? 0) > 0 && <span>↓{git.behind}</span>}
          {(git.files?.length ?? 0) > 0 && (
            <>
              <span className="text-green-600" data-testid="chat-git-added">+{added}</span>
              <span className="text-destructive" data-testid="chat-git-removed">−{removed}</span>
            </>
          )}
        </button>
      )}
      {diffFolder && (
        <Button variant="ghost" size="icon-sm" aria-label={t('chat.viewDiffs')} title={t('chat.viewDiffs')} className={cn('shrink-0', ui.diffPanelPath === diffFolder && 'bg-muted')} onClick={toggleDiff}>
          <GitDiff />
        </Button>
      )}
    </>
  )
})

export const SourcesMenu = memo(function SourcesMenu({ sources }: { sources: readonly string[] }) {
  const { t } = useI18n()
  if (sources.length === 0) return null
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button type="button" data-testid="chat-sources" className="hidden shrink-0 items-center gap-1 rounded-full border px-2 py-0.5 text-xs @xl:flex">
          <BookOpen /> {t(sources.length === 1 ? 'header.sourceCountOne' : 'header.sourceCountMany', { count: sources.length })}
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent className="max-h-56 w-64 overflow-y-auto">
        <div className="px-2 py-1 text-xs text-muted-foreground">{t('chat.sources')}</div>
        {sources.map((s, i) => (
          <div key={`${s}${i}`} className="truncate px-2 py-1 text-sm">
            {s}
          </div>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
})

/** The documents the conversation produced, newest first; choosing one opens it in the preview panel. */
export const DocumentsMenu = memo(function DocumentsMenu({ docs }: { docs: readonly { url: string; title: string }[] }) {
  const { t } = useI18n()
  const ui = useUIContext()
  if (docs.length === 0) return null
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label={t('header.documents')} title={t('header.documents')} data-testid="chat-documents">
          <FileText />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="max-h-72 w-64 overflow-y-auto">
        {[...docs].reverse().map((d) => (
          <DropdownMenuItem
            key={d.url}
            onSelect={() => {
              ui.setArtifactUrl(d.url)
              ui.setIsArtifactOpen(true)
            }}
          >
            <span className="flex-1 truncate">{d.title}</span>
            {ui.artifactUrl === d.url && <Check />}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
})
