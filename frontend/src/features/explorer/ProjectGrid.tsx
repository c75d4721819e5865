// The projects tab: a card per project with its kind, size and age, and its GitHub and Vercel publishing.
import {
  ArrowsClockwise,
  CheckCircle,
  CloudArrowUp,
  Code,
  FileHtml,
  GitBranch,
  GithubLogo,
  Globe,
  TerminalWindow,
  WarningCircle,
} from '@phosphor-icons/react'
import { formatDistanceToNow } from 'date-fns'
import { fr } from 'date-fns/locale'
import { AnimatePresence, m } from 'motion/react'
import { useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { Button } from '@/components/ui/button'
import { EmptyHint, formatBytes, useDeploymentStatus, useGithubPush, useVercelDeploy, type Project, type PublishResult } from '@/features/knowledge'
import { useI18n, type Locale } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { safeWebUrl } from './rules'

// the commit message is data for git, the same in every language
const PUSH_MESSAGE = 'Update from Explorer'
const OUTCOME_MS = 3000
// a failure that says why stays long enough to read the reason
const REASON_MS = 10_000

export function ProjectTypeIcon({ type }: { type: string }) {
  const props = { className: 'size-5 text-primary', weight: 'duotone' as const }
  if (type === 'nextjs' || type === 'react-vite' || type === 'node') return <Globe {...props} data-icon="globe" />
  if (type === 'flask' || type === 'fastapi' || type === 'python') return <TerminalWindow {...props} data-icon="terminal" />
  if (type === 'static') return <FileHtml {...props} data-icon="html" />
  return <Code {...props} data-icon="code" />
}

export function DeploymentStateDot({ state }: { state?: string | null }) {
  const colour =
    state === 'READY' ? 'text-success' : state === 'ERROR' ? 'text-destructive' : state === 'BUILDING' ? 'text-warning' : 'text-muted-foreground'
  return (
    <svg viewBox="0 0 10 10" className={cn('size-2.5 fill-current', colour)} data-state={state ?? ''} aria-hidden>
      <polygon points="5,1 9,9 1,9" />
    </svg>
  )
}

/** How long ago, in the interface's language; nothing for a missing or unreadable date. */
export const relativeAge = (iso: string | null | undefined, locale: Locale) => {
  if (!iso) return ''
  const d = new Date(iso)
  return Number.isNaN(d.getTime()) ? '' : formatDistanceToNow(d, { addSuffix: true, locale: locale === 'fr' ? fr : undefined })
}

type Outcome = { kind: 'success' | 'error'; text: string; reason?: string } | null

export function ProjectPublishBar({ projectName }: { projectName: string }) {
  const status = useDeploymentStatus(projectName)
  const push = useGithubPush(projectName)
  const deploy = useVercelDeploy(projectName)
  const { t } = useI18n()
  const [outcome, setOutcome] = useState<Outcome>(null)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])

  const show = (next: Outcome) => {
    clearTimeout(timer.current)
    setOutcome(next)
    timer.current = setTimeout(() => setOutcome(null), next?.reason ? REASON_MS : OUTCOME_MS)
  }
  const run = (action: 'push' | 'deploy') => {
    const [ok, failed] =
      action === 'push'
        ? [t('explorer.project.pushed'), t('explorer.project.pushFailed')]
        : [t('explorer.project.deployed'), t('explorer.project.deployFailed')]
    const report = {
      onSuccess: (r: PublishResult) =>
        show(r.success ? { kind: 'success', text: ok } : { kind: 'error', text: failed, reason: r.error?.trim() || undefined }),
      onError: () => show({ kind: 'error', text: failed }),
    }
    if (action === 'push') push.mutate({ message: PUSH_MESSAGE }, report)
    else deploy.mutate({ production: true }, report)
  }

  const s = status.data
  if (!s || (!s.github_configured && !s.vercel_configured)) return null
  const gh = s.github
  const vc = s.vercel
  const repoUrl = safeWebUrl(gh?.github_url)
  const deployUrl = safeWebUrl(vc?.latest_url)
  return (
    <div
      data-testid="publish-bar"
      className="mt-3 flex flex-col gap-1.5 border-t pt-2 text-xs"
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      {s.github_configured && gh && (
        <div className="flex items-center gap-1.5">
          <GithubLogo className="size-3.5" />
          {gh.has_remote && gh.remote_slug ? (
            repoUrl ? (
              <a href={repoUrl} target="_blank" rel="noopener noreferrer" className="truncate hover:underline">
                {gh.remote_slug}
              </a>
            ) : (
              <span className="truncate">{gh.remote_slug}</span>
            )
          ) : (
            <span className="text-muted-foreground">{t('explorer.project.noRemote')}</span>
          )}
          {gh.default_branch && (
            <span className="flex items-center gap-0.5 text-muted-foreground">
              <GitBranch className="size-3" />
              {gh.default_branch}
            </span>
          )}
          <Button
            size="xs"
            variant="ghost"
            className="ml-auto opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
            disabled={push.isPending}
            onClick={() => run('push')}
          >
            {push.isPending ? <ArrowsClockwise className="animate-spin" /> : <CloudArrowUp />}
            {t('explorer.project.push')}
          </Button>
        </div>
      )}
      {s.vercel_configured && (
        <div className="flex items-center gap-1.5">
          <DeploymentStateDot state={vc?.latest_state} />
          {vc?.has_deployment && vc.latest_url ? (
            deployUrl ? (
              <a href={deployUrl} target="_blank" rel="noopener noreferrer" className="hover:underline">
                {vc.latest_state ? vc.latest_state.toLowerCase() : t('explorer.project.deployedState')}
              </a>
            ) : (
              <span>{vc.latest_state ? vc.latest_state.toLowerCase() : t('explorer.project.deployedState')}</span>
            )
          ) : (
            <span className="text-muted-foreground">{t('explorer.project.notDeployed')}</span>
          )}
          <Button
            size="xs"
            variant="ghost"
            className="ml-auto opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
            disabled={deploy.isPending}
            onClick={() => run('deploy')}
          >
            {deploy.isPending ? <ArrowsClockwise className="animate-spin" /> : <CloudArrowUp />}
            {t('explorer.project.deploy')}
          </Button>
        </div>
      )}
      <AnimatePresence>
        {outcome && (
          <m.div
            key="outcome"
            role="status"
            initial={{ opacity: 0, height: 0 }}
            animate={{ opacity: 1, height: 'auto' }}
            exit={{ opacity: 0, height: 0 }}
            className={cn('flex flex-col gap-0.5', outcome.kind === 'success' ? 'text-success' : 'text-destructive')}
          >
            <span className="flex items-center gap-1">
              {outcome.kind === 'success' ? <CheckCircle className="size-3.5" /> : <WarningCircle className="size-3.5" />}
              {outcome.text}
            </span>
            {outcome.reason && (
              <span data-testid="publish-reason" className="whitespace-pre-line text-muted-foreground">
                {outcome.reason}
              </span>
            )}
          </m.div>
        )}
      </AnimatePresence>
    </div>
  )
}

export function ProjectGrid({ projects, onProjectClick }: { projects: Project[]; onProjectClick: (p: Project) => void }) {
  const { t, locale } = useI18n()
  if (projects.length === 0) return <EmptyHint label={t('explorer.empty.projects')} />
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
      {projects.map((p, i) => (
        <m.div
          key={p.name}
          role="button"
          tabIndex={0}
          data-testid={`project-${p.name}`}
          initial={{ opacity: 0, y: 4 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ delay: i * 0.03 }}
          onClick={() => onProjectClick(p)}
          onKeyDown={(e: KeyboardEvent) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault()
              onProjectClick(p)
            }
          }}
          className="group cursor-pointer rounded-lg border bg-card p-3 text-left hover:border-primary/40 focus-visible:outline-2 focus-visible:outline-primary"
        >
          <div className="flex items-center gap-2">
            <div className="rounded-md bg-primary/10 p-2">
              <ProjectTypeIcon type={p.project_type} />
            </div>
            <div className="min-w-0">
              <div className="truncate font-medium">{p.name}</div>
              {p.framework && <span className="rounded bg-muted px-1 font-mono text-[10px] text-muted-foreground">{p.framework}</span>}
            </div>
          </div>
          <div className="mt-2 flex items-center gap-2 font-mono text-[11px] text-muted-foreground">
            <span>{t('explorer.project.files', { count: p.file_count })}</span>
            <span>{formatBytes(p.size, locale)}</span>
            <span className="ml-auto">{relativeAge(p.modified, locale)}</span>
          </div>
          <ProjectPublishBar projectName={p.name} />
        </m.div>
      ))}
    </div>
  )
}
