// Renders a file's old and new text as a folded line diff. A long diff goes in by blocks of rows, the
// first at once and one more per frame, so the panel paints its first rows without waiting for the rest;
// a block off screen skips its layout. Texts too large to compare show as a plain listing: each block is
// one run of removed or added lines drawn as a single text, not one element per line.
import { memo, useEffect, useMemo, useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { diffLines, foldUnchanged, isPlainListing, type DiffLine, type FileDiff } from './diff'

const rowTone = {
  added: 'bg-success/10 text-success',
  removed: 'bg-destructive/10 text-destructive',
  same: 'text-muted-foreground',
} as const
const marker = { added: '+', removed: '\u2212', same: ' ' } as const

/** Rows per block: the first block is what shows at once. */
export const DIFF_BLOCK_ROWS = 400
/** Lines per block of a plain listing (one text each, so far cheaper than rows). */
export const PLAIN_BLOCK_LINES = 2000
/** The first block stays small: about two screens, so the first rows paint at once. */
export const FIRST_BLOCK_LINES = 120

const blockStyle = (rows: number) => ({ contentVisibility: 'auto', containIntrinsicSize: `auto ${rows * 20}px` }) as const

/** Lines of one kind as a single text, each behind its marker. */
const PlainBlock = memo(function PlainBlock({ lines }: { lines: DiffLine[] }) {
  const kind = lines[0]!.kind as 'added' | 'removed'
  const text = lines.map((l) => `${marker[kind]} ${l.kind === 'skip' ? '' : l.text}`).join('\n')
  return (
    <div data-plain={kind} data-lines={lines.length} className={`whitespace-pre-wrap break-words ${rowTone[kind]}`} style={blockStyle(lines.length)}>
      {text}
    </div>
  )
})

const DiffBlock = memo(function DiffBlock({ lines }: { lines: DiffLine[] }) {
  const { t } = useI18n()
  return (
    <div style={blockStyle(lines.length)}>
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
  const { blocks, plain } = useMemo(() => {
    const lines = foldUnchanged(diffLines(oldText, newText))
    const plain = isPlainListing(oldText, newText)
    const out: DiffLine[][] = []
    // a plain listing's blocks never mix its removed and added runs
    const removed = plain ? lines.findIndex((l) => l.kind !== 'removed') : -1
    const runs = removed > 0 ? [lines.slice(0, removed), lines.slice(removed)] : [lines]
    const size = plain ? PLAIN_BLOCK_LINES : DIFF_BLOCK_ROWS
    for (const run of runs) {
      for (let k = 0; k < run.length; ) {
        const end = k + (out.length === 0 ? Math.min(size, FIRST_BLOCK_LINES) : size)
        out.push(run.slice(k, end))
        k = end
      }
    }
    return { blocks: out, plain }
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
  if (data.too_large) {
    return (
      <div className="py-8 text-center text-xs text-muted-foreground" data-testid="diff-too-large">
        {t('diff.tooLarge')}
      </div>
    )
  }
  return (
    <pre className="select-text overflow-x-auto font-mono text-xs leading-relaxed" data-testid="diff-body">
      {blocks.slice(0, count).map((block, k) => (plain ? <PlainBlock key={k} lines={block} /> : <DiffBlock key={k} lines={block} />))}
    </pre>
  )
}
