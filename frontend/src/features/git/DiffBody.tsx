// Renders a file's old and new text as a folded line diff. A long diff goes in by blocks of rows, the
// first at once and one more per frame, so the panel paints its first rows without waiting for the rest;
// a block off screen skips its layout.
import { memo, useEffect, useMemo, useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { diffLines, foldUnchanged, type DiffLine, type FileDiff } from './diff'

const rowTone = {
  added: 'bg-success/10 text-success',
  removed: 'bg-destructive/10 text-destructive',
  same: 'text-muted-foreground',
} as const
const marker = { added: '+', removed: '\u2212', same: ' ' } as const

/** Rows per block: the first block is what shows at once. */
export const DIFF_BLOCK_ROWS = 400

const DiffBlock = memo(function DiffBlock({ lines }: { lines: DiffLine[] }) {
  const { t } = useI18n()
  return (
    <div style={{ contentVisibility: 'auto', containIntrinsicSize: `auto ${lines.length * 20}px` }}>
      {lines.map((line, k) =>
        line.kind === 'skip' ? (
          <div key={k} className="select-none border-y border-border bg-muted/40 py-0.5 text-center text-[11px] text-muted-foreground">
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
    </div>
  )
})

export function DiffBody({ data, isLoading }: { data?: FileDiff | null; isLoading: boolean }) {
  const { t } = useI18n()
  const oldText = data?.old_content
  const newText = data?.new_content
  const blocks = useMemo(() => {
    const lines = foldUnchanged(diffLines(oldText, newText))
    const out: DiffLine[][] = []
    for (let k = 0; k < lines.length; k += DIFF_BLOCK_ROWS) out.push(lines.slice(k, k + DIFF_BLOCK_ROWS))
    return out
  }, [oldText, newText])
  const [shown, setShown] = useState({ blocks, count: 1 })
  // new texts start again at their first block
  const count = shown.blocks === blocks ? shown.count : 1
  if (shown.blocks !== blocks) setShown({ blocks, count: 1 })
  useEffect(() => {
    if (count >= blocks.length) return
    const frame = requestAnimationFrame(() => setShown((s) => (s.blocks === blocks ? { blocks, count: s.count + 1 } : s)))
    return () => cancelAnimationFrame(frame)
  }, [blocks, count])

  if (isLoading || !data) {
    return <div className="py-8 text-center text-xs text-muted-foreground">{t('common.loading')}</div>
  }
  return (
    <pre className="select-text overflow-x-auto font-mono text-xs leading-relaxed" data-testid="diff-body">
      {blocks.slice(0, count).map((block, k) => (
        <DiffBlock key={k} lines={block} />
      ))}
    </pre>
  )
}
