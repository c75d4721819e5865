// The repository panel at the right of the main window: uncommitted changes and the branch's changes
// against its base, the history, a commit's details, any file's folded diff, and the commit box.
import {
  CaretLeft,
  FileMinus,
  FilePlus,
  FileText,
  GitBranch,
  GitCommit as CommitIcon,
  X,
} from '@phosphor-icons/react'
import { m } from 'motion/react'
import { useEffect, useRef, useState } from 'react'
import { Button } from '@/components/ui/button'
import { useRepoGitStatus, type GitFileChange } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useRepoGitCommit, useRepoGitCommitDiff, useRepoGitDiff, useRepoGitLog } from './api'
import { CommitBox } from './CommitBox'
import { DiffBody } from './DiffBody'

export const PANEL_MIN_WIDTH = 320
export const PANEL_START_WIDTH = 520
export const PANEL_MAX_SHARE = 0.7

/** The width a drag gives: the window's width minus the pointer's x, at most 70 % of the window, then at least 320. */
export function dragWidth(windowWidth: number, pointerX: number): number {
  return Math.max(PANEL_MIN_WIDTH, Math.min(windowWidth - pointerX, windowWidth * PANEL_MAX_SHARE))
}

interface StatusLike {
  files?: GitFileChange[]
  branch_commits?: number
  branch_files?: GitFileChange[]
}

/** Header totals: the uncommitted files when there are any, else the branch's files; nothing when neither. */
export function headerTotals(status: StatusLike | undefined): { added: number; removed: number } | null {
  if (!status) return null
  const files = status.files ?? []
  const list = files.length > 0 ? files : (status.branch_commits ?? 0) > 0 ? (status.branch_files ?? []) : []
  if (list.length === 0) return null
  return list.reduce((t, f) => ({ added: t.added + f.added_lines, removed: t.removed + f.removed_lines }), { added: 0, removed: 0 })
}

export const fileStatusColours: Record<string, string> = {
  added: 'text-success',
  untracked: 'text-success',
  modified: 'text-warning',
  renamed: 'text-info',
  deleted: 'text-destructive',
}

const MINUS = '\u2212'

function LineCounts({ file }: { file: { added_lines: number; removed_lines: number } }) {
  if (file.added_lines <= 0 && file.removed_lines <= 0) return null
  return (
    <span className="shrink-0 font-mono text-xs">
      <span className="text-success">+{file.added_lines}</span>{' '}
      <span className="text-destructive">
        {MINUS}
        {file.removed_lines}
      </span>
    </span>
  )
}

type RowFile = Pick<GitFileChange, 'path' | 'status' | 'added_lines' | 'removed_lines'>

function FileRow({ file, onClick, icon }: { file: RowFile; onClick: () => void; icon: React.ReactNode }) {
  return (
    <button
      type="button"
      data-testid="git-file-row"
      data-path={file.path}
      className="flex w-full items-center gap-2 px-3 py-1 text-left hover:bg-muted"
      onClick={onClick}
    >
      <span className={cn('shrink-0', fileStatusColours[file.status])}>{icon}</span>
      <span className="min-w-0 flex-1 truncate font-mono text-xs">{file.path}</span>
      <LineCounts file={file} />
    </button>
  )
}

export function ChangedFileRow({ file, onClick }: { file: RowFile; onClick: () => void }) {
  const icon =
    file.status === 'added' || file.status === 'untracked' ? <FilePlus /> : file.status === 'deleted' ? <FileMinus /> : <FileText />
  return <FileRow file={file} onClick={onClick} icon={icon} />
}

export function CommitFileRow({ file, onClick }: { file: RowFile; onClick: () => void }) {
  const icon = file.status === 'added' ? <FilePlus /> : file.status === 'deleted' ? <FileMinus /> : <FileText />
  return <FileRow file={file} onClick={onClick} icon={icon} />
}

export function DiffSectionLabel({ label }: { label: string }) {
  return (
    <div className="flex items-center gap-2 px-3 pb-1 pt-3">
      <span className="shrink-0 text-[11px] font-medium text-muted-foreground">{label}</span>
      <span className="h-px flex-1 bg-border" />
    </div>
  )
}

function Muted({ children }: { children: React.ReactNode }) {
  return <p className="px-4 py-8 text-center text-xs text-muted-foreground">{children}</p>
}

export function WorktreeFileDiff({ path, file, against }: { path: string; file: string; against: 'worktree' | 'base' }) {
  const diff = useRepoGitDiff(path, file, against)
  return <DiffBody data={diff.data} isLoading={diff.isLoading} />
}

export function CommitFileDiff({ path, hash, file }: { path: string; hash: string; file: string }) {
  const diff = useRepoGitCommitDiff(path, hash, file)
  return <DiffBody data={diff.data} isLoading={diff.isLoading} />
}

export function CommitHistory({ path, onSelectCommit }: { path: string; onSelectCommit: (hash: string) => void }) {
  const { t } = useI18n()
  const log = useRepoGitLog(path)
  if (log.isLoading) return <Muted>{t('common.loading')}</Muted>
  if (!log.data || log.data.length === 0) return <Muted>{t('diff.noCommits')}</Muted>
  return (
    <div className="py-1" data-testid="git-history">
      {log.data.map((c) => (
        <button
          key={c.hash}
          type="button"
          data-testid="git-commit-row"
          className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-muted"
          onClick={() => onSelectCommit(c.hash)}
        >
          <CommitIcon className="shrink-0 text-muted-foreground" />
          <span className="min-w-0 flex-1 truncate text-xs">{c.message}</span>
          <span className="shrink-0 font-mono text-[11px] text-muted-foreground">{c.short_hash}</span>
          <span className="shrink-0 text-[10px] text-muted-foreground/70">{c.date}</span>
        </button>
      ))}
    </div>
  )
}

export function CommitDetails({ path, hash, onSelectFile }: { path: string; hash: string; onSelectFile: (file: string) => void }) {
  const { t } = useI18n()
  const commit = useRepoGitCommit(path, hash)
  if (commit.isLoading || !commit.data) return <Muted>{t('common.loading')}</Muted>
  const c = commit.data
  return (
    <div className="py-2" data-testid="git-commit-details">
      <p className="whitespace-pre-wrap px-3 text-sm">{c.message}</p>
      <p className="px-3 pb-2 text-xs text-muted-foreground">
        {c.author} · {c.date} · <span className="font-mono">{c.short_hash}</span>
      </p>
      {c.files.map((f) => (
        <CommitFileRow key={f.path} file={f} onClick={() => onSelectFile(f.path)} />
      ))}
    </div>
  )
}

type Selected = { path: string; against: 'worktree' | 'base' } | null

/** The panel's width and its resize handle's drag, followed through window listeners for the panel's life. */
function usePanelResize() {
  const [width, setWidth] = useState(PANEL_START_WIDTH)
  const dragging = useRef(false)
  useEffect(() => {
    const move = (e: MouseEvent) => {
      if (dragging.current) setWidth(dragWidth(window.innerWidth, e.clientX))
    }
    const up = () => {
      if (!dragging.current) return
      dragging.current = false
      document.body.style.cursor = ''
      document.body.style.userSelect = ''
    }
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
    return () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
      up()
    }
  }, [])
  const startResize = (e: React.MouseEvent) => {
    e.preventDefault()
    dragging.current = true
    document.body.style.cursor = 'col-resize'
    document.body.style.userSelect = 'none'
  }
  return { width, startResize }
}

export function DiffPanel({ path, onClose }: { path: string; onClose: () => void }) {
  const { t } = useI18n()
  const status = useRepoGitStatus(path)
  const { width, startResize } = usePanelResize()
  const [tab, setTab] = useState<'changes' | 'history'>('changes')
  const [selectedFile, setSelectedFile] = useState<Selected>(null)
  const [selectedCommit, setSelectedCommit] = useState<string | null>(null)
  const [selectedCommitFile, setSelectedCommitFile] = useState<string | null>(null)

  const data = status.data
  // A selected file that the repository no longer lists takes the panel back to its list.
  useEffect(() => {
    if (!selectedFile || !data) return
    const list = selectedFile.against === 'worktree' ? data.files : data.branch_files
    if (!(list ?? []).some((f) => f.path === selectedFile.path)) setSelectedFile(null)
  }, [selectedFile, data])

  const initialized = data?.initialized === true
  const detailOpen = selectedFile !== null || selectedCommit !== null
  const totals = headerTotals(data)
  const files = data?.files ?? []
  const branchCommits = data?.branch_commits ?? 0

  const back = () => {
    if (selectedCommitFile) setSelectedCommitFile(null)
    else if (selectedCommit) setSelectedCommit(null)
    else setSelectedFile(null)
  }
  const title = selectedCommitFile ?? selectedFile?.path ?? selectedCommit?.slice(0, 7) ?? ''

  let body: React.ReactNode
  if (selectedFile) body = <WorktreeFileDiff path={path} file={selectedFile.path} against={selectedFile.against} />
  else if (selectedCommit && selectedCommitFile) body = <CommitFileDiff path={path} hash={selectedCommit} file={selectedCommitFile} />
  else if (selectedCommit) body = <CommitDetails path={path} hash={selectedCommit} onSelectFile={setSelectedCommitFile} />
  else if (initialized && tab === 'history') body = <CommitHistory path={path} onSelectCommit={setSelectedCommit} />
  else if (initialized && files.length === 0 && branchCommits <= 0) body = <Muted>{t('diff.clean')}</Muted>
  else if (initialized) body = <ChangesList files={files} branchCommits={branchCommits} baseBranch={data?.base_branch} branchFiles={data?.branch_files ?? []} onSelect={setSelectedFile} />
  else body = <Muted>{t('diff.noRepo')}</Muted>

  return (
    <m.aside
      initial={{ x: 40, opacity: 0 }}
      animate={{ x: 0, opacity: 1 }}
      transition={{ duration: 0.2 }}
      data-testid="diff-panel"
      style={{ width }}
      className="relative flex h-full shrink-0 flex-col border-l border-border bg-card"
    >
      <div
        data-testid="diff-panel-handle"
        className="absolute inset-y-0 left-0 z-10 w-1.5 cursor-col-resize hover:bg-primary/30"
        onMouseDown={startResize}
      />
      <div className="flex h-11 shrink-0 items-center gap-2 border-b border-border px-2">
        {detailOpen ? (
          <>
            <Button variant="ghost" size="icon-sm" aria-label={t('common.back')} onClick={back}>
              <CaretLeft />
            </Button>
            <span className="min-w-0 flex-1 truncate font-mono text-xs" data-testid="diff-panel-title">
              {title}
            </span>
          </>
        ) : (
          <BranchSummary branch={data?.branch} totals={totals} root={data?.root ?? path} />
        )}
        <Button variant="ghost" size="icon-sm" aria-label={t('common.close')} onClick={onClose}>
          <X />
        </Button>
      </div>
      {!detailOpen && initialized && (
        <div className="flex shrink-0 gap-1 border-b border-border px-2 py-1" role="tablist">
          {(['changes', 'history'] as const).map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              className={cn('rounded-md px-2 py-1 text-xs', tab === name ? 'bg-muted font-medium' : 'text-muted-foreground hover:bg-muted/60')}
              onClick={() => setTab(name)}
            >
              {t(name === 'changes' ? 'diff.changes' : 'diff.history')}
            </button>
          ))}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto">{body}</div>
      {tab === 'changes' && !detailOpen && initialized && <CommitBox path={path} files={files} />}
    </m.aside>
  )
}

/** The uncommitted files, then the branch's files against its base. */
function ChangesList({
  files,
  branchCommits,
  baseBranch,
  branchFiles,
  onSelect,
}: {
  files: GitFileChange[]
  branchCommits: number
  baseBranch: string | undefined
  branchFiles: GitFileChange[]
  onSelect: (selected: Selected) => void
}) {
  const { t } = useI18n()
  return (
    <>
      {files.length > 0 && (
        <>
          <DiffSectionLabel label={t('diff.uncommitted')} />
          {files.map((f) => (
            <ChangedFileRow key={`${f.path}:${f.staged ? 1 : 0}`} file={f} onClick={() => onSelect({ path: f.path, against: 'worktree' })} />
          ))}
        </>
      )}
      {branchCommits > 0 && (
        <>
          <DiffSectionLabel label={t('diff.branchVs', { base: baseBranch || 'main', count: branchCommits })} />
          {branchFiles.map((f) => (
            <ChangedFileRow key={f.path} file={f} onClick={() => onSelect({ path: f.path, against: 'base' })} />
          ))}
        </>
      )}
    </>
  )
}

function BranchSummary({ branch, totals, root }: { branch: string | undefined; totals: { added: number; removed: number } | null; root: string }) {
  return (
    <div className="flex min-w-0 flex-1 items-center gap-2 pl-1">
      <GitBranch className="shrink-0" />
      <span className="shrink-0 text-sm font-semibold" data-testid="diff-panel-branch">
        {branch || '—'}
      </span>
      {totals && (
        <span className="shrink-0 font-mono text-xs" data-testid="diff-panel-totals">
          <span className="text-success">+{totals.added}</span>{' '}
          <span className="text-destructive">
            {MINUS}
            {totals.removed}
          </span>
        </span>
      )}
      <span className="min-w-0 truncate text-xs text-muted-foreground">{root}</span>
    </div>
  )
}
