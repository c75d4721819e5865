// Renders a file's old and new text as a folded line diff.
import { useMemo } from 'react'
import { useI18n } from '@/i18n/i18n'
import { diffLines, foldUnchanged, type FileDiff } from './diff'

const rowTone = {
  added: 'bg-success/10 text-success',
  removed: 'bg-destructive/10 text-destructive',
  same: 'text-muted-foreground',
} as const
const marker = { added: '+', removed: '\u2212', same: ' ' } as const

export function DiffBody({ data, isLoading }: { data?: FileDiff | null; isLoading: boolean }) {
  const { t } = useI18n()
  const oldText = data?.old_content
  const newText = data?.new_content
  const lines = useMemo(() => foldUnchanged(diffLines(oldText, newText)), [oldText, newText])
  if (isLoading || !data) {
    return <div className="py-8 text-center text-xs text-muted-foreground">{t('common.loading')}</div>
  }
  return (
    <pre className="select-text overflow-x-auto font-mono text-xs leading-relaxed" data-testid="diff-body">
      {lines.map((line, k) =>
        line.kind === 'skip' ? (
          <div
            key={k}
            className="select-none border-y border-border bg-muted/40 py-0.5 text-center text-[11px] text-muted-foreground"
          >
            {'\u22ef '}
            {t('diff.hiddenLines', { count: line.count })}
          </div>
        ) : (
          <div key={k} data-kind={line.kind} className={`whitespace-pre-wrap break-words ${rowTone[line.kind]}`}>
            <span className="mr-2 select-none opacity-60">{marker[line.kind]}</span>
            {line.text || ' '}
          </div>
        ),
      )}
    </pre>
  )
}
