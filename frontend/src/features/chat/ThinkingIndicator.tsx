// What the chat shows while the agent works on a reply and has nothing new to show yet.
import { useEffect, useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { formatThinkingTime } from './thinking'

const CELLS = Array.from({ length: 9 }, (_, i) => ({ row: Math.floor(i / 3), col: i % 3 }))

/** A 3 × 3 grid of dots, each pulsing every 650 ms, delayed along the diagonals. */
function DotsLoader() {
  return (
    <span className="grid shrink-0 grid-cols-3 gap-[1.5px]" aria-hidden>
      {CELLS.map(({ row, col }) => (
        <span
          key={`${row}${col}`}
          className="thinking-dot size-[2.5px] rounded-full bg-primary"
          style={{ animation: 'thinking-pulse 650ms ease-in-out infinite', animationDelay: `${(col + Math.abs(row - 1)) * 90}ms` }}
        />
      ))}
    </span>
  )
}

/** The loader, "Thinking…" and the time since `since` (the indicator's first showing), refreshed every 100 ms. */
export function ThinkingIndicator({ since }: { since?: number }) {
  const { t } = useI18n()
  const [start] = useState(() => since ?? Date.now())
  const [now, setNow] = useState(start)
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100)
    return () => clearInterval(timer)
  }, [])
  return (
    <div data-testid="thinking-indicator" className="flex items-center gap-2 py-1 text-sm text-muted-foreground" role="status">
      <DotsLoader />
      <span
        className="bg-[linear-gradient(90deg,currentColor_40%,var(--color-foreground)_50%,currentColor_60%)] bg-[length:200%_100%] bg-clip-text [-webkit-text-fill-color:transparent]"
        style={{ animation: 'text-sweep 1.6s linear infinite' }}
      >
        {t('chat.thinking')}
      </span>
      <span data-testid="thinking-time" className="tabular-nums text-xs">
        {formatThinkingTime(now - start)}
      </span>
    </div>
  )
}
