// The uncommitted changes of a repository: the changed files, one file's folded diff, and the commit box.
import { CaretLeft } from '@phosphor-icons/react'
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { useRepoGitStatus } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { useRepoGitDiff } from './api'
import { CommitBox } from './CommitBox'
import { DiffBody } from './DiffBody'

export function GitChanges({ path }: { path: string }) {
  const { t } = useI18n()
  const status = useRepoGitStatus(path)
  const [selected, setSelected] = useState('')
  const diff = useRepoGitDiff(path, selected)
  const files = status.data?.initialized ? (status.data.files ?? []) : []

  if (selected) {
    return (
      <div className="flex min-h-0 flex-col">
        <div className="flex items-center gap-1 border-b border-border p-1">
          <Button variant="ghost" size="icon" aria-label={t('common.back')} onClick={() => setSelected('')}>
            <CaretLeft />
          </Button>
          <span className="truncate font-mono text-xs">{selected}</span>
        </div>
        <div className="min-h-0 overflow-auto">
          <DiffBody data={diff.data} isLoading={diff.isLoading} />
        </div>
      </div>
    )
  }
  return (
    <div className="flex min-h-0 flex-col">
      <div className="min-h-0 flex-1 overflow-auto">
        {files.length === 0 ? (
          <p className="p-6 text-center text-xs text-muted-foreground">{t('diff.clean')}</p>
        ) : (
          <>
            <p className="px-2 pt-2 text-[11px] font-medium uppercase text-muted-foreground">{t('diff.uncommitted')}</p>
            {files.map((file) => (
              <button
                key={`${file.path}:${file.staged ? 1 : 0}`}
                type="button"
                className="flex w-full items-center gap-2 px-2 py-1 text-left hover:bg-muted"
                onClick={() => setSelected(file.path)}
              >
                <span className="min-w-0 flex-1 truncate font-mono text-xs">{file.path}</span>
                {(file.added_lines > 0 || file.removed_lines > 0) && (
                  <span className="text-xs">
                    <span className="text-success">+{file.added_lines}</span>{' '}
                    <span className="text-destructive">{'\u2212'}{file.removed_lines}</span>
                  </span>
                )}
              </button>
            ))}
          </>
        )}
      </div>
      {status.data?.initialized && <CommitBox path={path} files={files} />}
    </div>
  )
}
