// The bar above a shown conversation: its type, title (rename, delete), repository changes, sources,
// model, documents produced, the artifact toggle and new chat.
import { BookOpen, CaretDown, ChatCircle, Check, Code, FileText, GitBranch, GitDiff, Plus, SidebarSimple } from '@phosphor-icons/react'
import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react'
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
import { useConversationContexts } from '@/features/contexts'
import { useApplication, useApplicationGitStatus, useRepoGitStatus } from '@/features/knowledge'
import { fileNameFromUrl, isToolPart, previewUrls, toolPartInfo, type ChatMessage } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { useSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { useChatStatus, useSettingsContext, useUIContext } from './chatContexts'
import { classifyChatType, codeWorkspace, conversationSources, type ChatType } from './chatType'
import { headerModelLabel } from './composerLogic'
import { useConversationContext } from './ConversationProvider'

const TYPE_ICONS: Record<ChatType, typeof Code> = { code: Code, docs: BookOpen, general: ChatCircle }
const NO_MESSAGES: ChatMessage[] = []
const primaryLabel = () => (typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform) ? '⌘' : 'Ctrl')

/** The documents the conversation produced (preview markers), most recent last, each once. */
export function producedDocuments(messages: readonly ChatMessage[]): { url: string; title: string }[] {
  const seen = new Map<string, string>()
  const take = (text: string) => {
    if (!text.includes('PREVIEW:')) return
    for (const url of previewUrls(text)) {
      seen.delete(url)
      seen.set(url, fileNameFromUrl(url))
    }
  }
  for (const m of messages)
    for (const part of m.parts) {
      if (isToolPart(part)) {
        const out = toolPartInfo(part).output
        if (out != null) take(typeof out === 'string' ? out : JSON.stringify(out))
      } else if (part.type === 'text') take((part as { text: string }).text)
    }
  return [...seen].map(([url, title]) => ({ url, title }))
}

export function ChatHeader({ messages, onNewChat }: { messages: ChatMessage[]; onNewChat: () => void }) {
  const { t } = useI18n()
  const { currentConversation: conv, currentConversationId, renameConversation, deleteConversation, setChatType, setRepoPath } = useConversationContext()
  const { selectedModel } = useSettingsContext()
  const settings = useSettings()
  const ui = useUIContext()
  const { chatStatus } = useChatStatus()
  const contexts = useConversationContexts(conv?.id)
  const contextList = contexts.data ?? []
  const [editing, setEditing] = useState(false)
  const [draftTitle, setDraftTitle] = useState('')
  const [confirmDelete, setConfirmDelete] = useState(false)
  const typed = useRef(new Set<string>())
  const rooted = useRef(new Set<string>())
  const titleInput = useRef<HTMLInputElement>(null)

  // What the bar reads from the messages (type guess, repository, documents) follows one render behind
  // them, so that an opened conversation's rows paint first; another conversation's messages are never read.
  const current = useMemo(() => ({ id: currentConversationId, messages }), [currentConversationId, messages])
  const later = useDeferredValue(current)
  const read = later.id === currentConversationId ? later.messages : NO_MESSAGES

  const generating = chatStatus === 'streaming' || chatStatus === 'submitted'
  const guessed = useMemo(() => classifyChatType(conv, read, contextList.length), [conv, read, contextList.length])
  const stored = (conv?.chatType ?? null) as ChatType | 'auto' | null
  const effective: ChatType = stored && stored !== 'auto' ? stored : guessed

  // A guess other than "general" is stored once per conversation, when no reply is being generated.
  useEffect(() => {
    if (!conv || generating || read.length === 0 || (stored && stored !== 'auto') || typed.current.has(conv.id)) return
    if (guessed === 'general') return
    typed.current.add(conv.id)
    setChatType(conv.id, guessed)
  }, [conv, generating, read.length, stored, guessed, setChatType])

  // A project conversation reads the project's status and folder; any other code conversation its repository's.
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

  const sources = effective === 'docs' ? conversationSources(read, contextList.map((c) => c.name)) : []
  const docs = useMemo(() => producedDocuments(read), [read])
  const modelId = conv?.model || selectedModel
  const model = settings.data?.available_models?.find((m) => m.id === modelId)
  const TypeIcon = TYPE_ICONS[effective]

  const commitTitle = () => {
    const next = draftTitle.trim()
    if (conv && next && next !== conv.title) renameConversation(conv.id, next)
    setEditing(false)
  }
  const toggleDiff = () => diffFolder && ui.setDiffPanelPath(ui.diffPanelPath === diffFolder ? null : diffFolder)
  const added = git?.files?.reduce((n, f) => n + (f.added_lines ?? 0), 0) ?? 0
  const removed = git?.files?.reduce((n, f) => n + (f.removed_lines ?? 0), 0) ?? 0

  return (
    <div data-testid="chat-header" data-chat-type={effective} className="flex h-12 shrink-0 items-center gap-2 border-b px-4 text-sm">
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="sm" title={t('chatType.tooltip')} data-testid="chat-type-menu">
            <TypeIcon /> {t(`chatType.${effective}`)}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start" className="w-44">
          <DropdownMenuItem data-testid="chat-type-auto" onSelect={() => conv && setChatType(conv.id, null)}>
            <span className="flex-1">{t('chatType.auto')}</span>
            {(!stored || stored === 'auto') && <Check />}
          </DropdownMenuItem>
          {(['code', 'docs', 'general'] as const).map((k) => (
            <DropdownMenuItem key={k} data-testid={`chat-type-${k}`} onSelect={() => conv && setChatType(conv.id, k)}>
              <span className="flex-1">{t(`chatType.${k}`)}</span>
              {stored === k && <Check />}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
      <span className="text-muted-foreground">/</span>
      {editing ? (
        <input
          ref={titleInput}
          data-testid="chat-title-input"
          className="w-64 rounded border bg-transparent px-2 py-0.5"
          value={draftTitle}
          onChange={(e) => setDraftTitle(e.target.value)}
          onBlur={commitTitle}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commitTitle()
            if (e.key === 'Escape') setEditing(false)
          }}
        />
      ) : conv ? (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm" data-testid="chat-title" className="max-w-xs">
              <span className="truncate">{conv.title || t('page.newChat')}</span>
              <CaretDown />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start" className="w-44">
            <DropdownMenuItem
              onSelect={() => {
                setDraftTitle(conv.title)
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
      ) : (
        <span className="truncate">{t('page.newChat')}</span>
      )}
      {workspace && git?.initialized && (
        <button type="button" title={t('header.viewChanges')} data-testid="chat-git-badge" onClick={toggleDiff} className="hidden items-center gap-1 rounded-full border px-2 py-0.5 text-xs md:flex">
          <GitBranch />
          <span data-testid="chat-git-branch">{git.branch || 'HEAD'}</span>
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
      {workspace && diffFolder && git && (
        <Button variant="ghost" size="icon-sm" aria-label={t('header.viewChanges')} title={t('header.viewChanges')} className={cn(ui.diffPanelPath === diffFolder && 'bg-muted')} onClick={toggleDiff}>
          <GitDiff />
        </Button>
      )}
      {sources.length > 0 && (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button type="button" data-testid="chat-sources" className="hidden items-center gap-1 rounded-full border px-2 py-0.5 text-xs md:flex">
              <BookOpen /> {sources.length} {t('header.sources')}
            </button>
          </DropdownMenuTrigger>
          <DropdownMenuContent className="max-h-56 w-64 overflow-y-auto">
            <div className="px-2 py-1 text-xs text-muted-foreground">{t('header.sources')}</div>
            {sources.map((s, i) => (
              <div key={`${s}${i}`} className="truncate px-2 py-1 text-sm">
                {s}
              </div>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      )}
      {modelId && (
        <span data-testid="chat-model-badge" className="hidden truncate rounded-full bg-muted px-2 py-0.5 text-xs lg:inline">
          {headerModelLabel(model?.name ?? modelId)}
        </span>
      )}
      <div className="flex-1" />
      {docs.length > 0 && (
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
      )}
      {ui.artifactUrl && (
        <Button variant="ghost" size="icon-sm" aria-label={t('header.artifactPanel')} title={t('header.artifactPanel')} className={cn(ui.isArtifactOpen && 'bg-muted')} onClick={() => ui.setIsArtifactOpen(!ui.isArtifactOpen)}>
          <SidebarSimple />
        </Button>
      )}
      <Button variant="ghost" size="icon-sm" aria-label={t('header.newChat')} title={`${t('header.newChat')} (${primaryLabel()}+J)`} data-testid="chat-new" onClick={onNewChat}>
        <Plus />
      </Button>
      <AlertDialog open={confirmDelete} onOpenChange={setConfirmDelete}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{t('header.deleteTitle')}</AlertDialogTitle>
            <AlertDialogDescription>{t('header.deleteDescription')}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>{t('header.cancel')}</AlertDialogCancel>
            <AlertDialogAction className="bg-destructive text-white" onClick={() => conv && deleteConversation(conv.id)}>
              {t('header.delete')}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  )
}
