// The commit box: a message typed or proposed, and the list of files that will be committed shown for
// confirmation before anything is committed.
import { GitCommit, Sparkle } from '@phosphor-icons/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Textarea } from '@/components/ui/input'
import { Spinner } from '@/components/ui/spinner'
import { useI18n } from '@/i18n/i18n'
import { useCommitChanges, useGenerateCommitMessage } from './api'

export interface CommitFile {
  path: string
  status: string
  staged?: boolean
}

/** One entry per path: a file both staged and changed again is committed once. */
export function filesToCommit(files: CommitFile[]): CommitFile[] {
  const seen = new Map<string, CommitFile>()
  for (const file of files) if (!seen.has(file.path)) seen.set(file.path, file)
  return [...seen.values()]
}

/** A failure as the toast shows it: the error's name and its message ("ApiError: Nothing to commit"). */
export function errorAsText(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error)
}

export function CommitBox({ path, files }: { path: string; files: CommitFile[] }) {
  const { t } = useI18n()
  const [message, setMessage] = useState('')
  const [reviewing, setReviewing] = useState(false)
  const commit = useCommitChanges(path)
  const generate = useGenerateCommitMessage(path)
  const hasChanges = files.length > 0
  const busy = commit.isPending
  const listed = filesToCommit(files)

  const runCommit = () =>
    commit.mutate(message.trim(), {
      onSuccess: (answer) => {
        setMessage('')
        setReviewing(false)
        toast.success(`${t('diff.committed')} ${answer.short_hash}`)
      },
      onError: (error) => toast.error(errorAsText(error)),
    })

  return (
    <div className="flex flex-col gap-2 border-t border-border p-2">
      <div className="relative">
        <Textarea
          rows={2}
          className="resize-none pr-8 text-xs"
          placeholder={t('diff.commitPlaceholder')}
          value={message}
          disabled={!hasChanges || busy}
          onChange={(e) => {
            setMessage(e.target.value)
            setReviewing(false)
          }}
        />
        <Button
          variant="ghost"
          size="icon"
          className="absolute right-1 top-1 size-6"
          aria-label={t('diff.generateMessage')}
          title={t('diff.generateMessage')}
          disabled={!hasChanges || generate.isPending || busy}
          onClick={() =>
            generate.mutate(undefined, {
              onSuccess: (answer) => setMessage(answer.message),
              onError: (error) => toast.error(errorAsText(error)),
            })
          }
        >
          {generate.isPending ? <Spinner size="xs" /> : <Sparkle />}
        </Button>
      </div>
      {reviewing && hasChanges ? (
        <div className="flex flex-col gap-1 text-xs" data-testid="commit-review">
          <p className="text-muted-foreground">{t('diff.willCommit')}</p>
          <ul className="max-h-40 overflow-y-auto font-mono">
            {listed.map((file) => (
              <li key={file.path} className="truncate">
                {file.path}
                {file.status === 'untracked' && (
                  <span className="ml-1 text-success">({t('diff.untracked')})</span>
                )}
              </li>
            ))}
          </ul>
          <div className="flex gap-2">
            <Button size="sm" variant="outline" className="flex-1" disabled={busy} onClick={() => setReviewing(false)}>
              {t('common.cancel')}
            </Button>
            <Button size="sm" className="flex-1" disabled={busy} onClick={runCommit}>
              {busy ? <Spinner size="xs" /> : <GitCommit />}
              {t('diff.confirmCommit', { count: listed.length })}
            </Button>
          </div>
        </div>
      ) : (
        <Button
          size="sm"
          className="w-full"
          disabled={!hasChanges || message.trim() === '' || busy}
          onClick={() => setReviewing(true)}
        >
          {busy ? <Spinner size="xs" /> : <GitCommit />}
          {t('diff.commit')}
        </Button>
      )}
    </div>
  )
}
