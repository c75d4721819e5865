// The agent's reasoning: open while it streams, closing a second after it ends unless opened by hand.
import { Brain, CaretDown } from '@phosphor-icons/react'
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

export const REASONING_CLOSE_MS = 1000

export function ReasoningBlock({ content, isStreaming, className, children }: { content: string; isStreaming: boolean; className?: string; children?: ReactNode }) {
  const { t } = useI18n()
  const [open, setOpen] = useState(isStreaming)
  const [seconds, setSeconds] = useState<number | null>(null)
  const byHand = useRef(false)
  const start = useRef<number | null>(isStreaming ? performance.now() : null)
  const [wasStreaming, setWasStreaming] = useState(isStreaming)
  if (wasStreaming !== isStreaming) {
    setWasStreaming(isStreaming)
    if (isStreaming) setOpen(true)
  }
  useEffect(() => {
    if (isStreaming) {
      byHand.current = false
      return
    }
    const timer = setTimeout(() => {
      if (!byHand.current) setOpen(false)
    }, REASONING_CLOSE_MS)
    return () => clearTimeout(timer)
  }, [isStreaming])
  useEffect(() => {
    if (!isStreaming) return
    if (start.current === null) {
      start.current = performance.now()
      return
    }
    setSeconds(Math.max(1, Math.ceil((performance.now() - start.current) / 1000)))
  }, [content, isStreaming])
  const body = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => {
    if (isStreaming && body.current) body.current.scrollTop = body.current.scrollHeight
  }, [content, isStreaming, open])

  const label = isStreaming ? t('chat.thinking') : seconds !== null ? t('chat.thoughtFor', { count: seconds }) : t('chat.thinkingAside')
  return (
    <div className={cn('text-sm', className)} data-slot="reasoning-block" data-open={open ? '' : undefined}>
      <button
        type="button"
        className="group/header flex items-center gap-1.5 text-muted-foreground hover:text-foreground"
        aria-expanded={open}
        onClick={() => {
          byHand.current = true
          setOpen((o) => !o)
        }}
      >
        <span className="relative inline-flex size-4 items-center justify-center">
          <Brain size={14} className={cn('transition-all duration-150', open ? 'opacity-0' : 'group-hover/header:opacity-0 group-focus-visible/header:opacity-0')} />
          <CaretDown size={12} className={cn('absolute transition-all duration-150', open ? 'opacity-100' : '-rotate-90 opacity-0 group-hover/header:opacity-100 group-focus-visible/header:opacity-100')} />
        </span>
        <span className={cn(isStreaming && 'tool-shimmer')}>{label}</span>
      </button>
      {open && (
        <div ref={body} className={cn('markdown-body mt-1 border-l pl-3 text-xs text-muted-foreground', isStreaming && 'reasoning-fade max-h-32 overflow-y-auto')}>
          {children}
        </div>
      )}
    </div>
  )
}
