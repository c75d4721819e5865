// Clickable file paths and page-element references inside message texts.
import { Crosshair } from '@phosphor-icons/react'
import type { KeyboardEvent, MouseEvent } from 'react'
import { useI18n } from '@/i18n/i18n'
import { openLocalFile } from '@/lib/openFile'
import { cn } from '@/lib/utils'
import { parseElementReference, splitPathReferences } from './textMarkers'

/** Opens a path with the system's default application; a failure is told in a toast. */
export function useOpenPath(): (path: string) => void {
  const { t } = useI18n()
  return (path) => openLocalFile(path, (error) => t('references.openFailed', { error }), t)
}

export function PathChip({ filePath, className }: { filePath: string; className?: string }) {
  const { t } = useI18n()
  const openPath = useOpenPath()
  const open = (e: MouseEvent | KeyboardEvent) => {
    e.stopPropagation()
    e.preventDefault()
    openPath(filePath)
  }
  return (
    <span
      data-slot="path-chip"
      role="button"
      tabIndex={0}
      title={t('references.openPath', { path: filePath })}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') open(e)
      }}
      className={cn('cursor-pointer font-mono text-[0.92em] text-primary hover:underline', className)}
    >
      {filePath}
    </span>
  )
}

export function ElementReferenceChip({ value, className }: { value: string; className?: string }) {
  const ref = parseElementReference(value)
  if (!ref) return <>{value}</>
  return (
    <span data-slot="element-reference-chip" className={cn('inline-flex items-start gap-1.5 rounded-md border px-1.5 py-0.5 align-middle', className)}>
      <span className="flex size-4 items-center justify-center rounded-sm bg-primary/15 text-primary">
        <Crosshair size={11} />
      </span>
      <span className="flex flex-col leading-tight">
        <span className="font-mono text-xs">
          {`<${ref.tag}>`}
          <span className="text-muted-foreground">{ref.classes}</span>
        </span>
        {ref.text && <span className="max-w-[200px] truncate text-xs text-muted-foreground">{`"${ref.text}"`}</span>}
      </span>
    </span>
  )
}

export function ReferenceText({ text, className }: { text: string; className?: string }) {
  const segments = splitPathReferences(text)
  if (segments.length === 1 && segments[0].type === 'text') return <p className={className}>{text}</p>
  return (
    <p className={className}>
      {segments.map((s, i) =>
        s.type === 'path' ? <PathChip key={i} filePath={s.value} /> : s.type === 'element-ref' ? <ElementReferenceChip key={i} value={s.value} /> : s.value,
      )}
    </p>
  )
}
