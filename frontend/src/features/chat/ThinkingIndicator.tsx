// What the chat shows while the agent works on a reply and has nothing new to show yet.
import { useEffect, useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { formatThinkingTime } from './thinking'

const CELLS = Array.from({ length: 9 }, (_, i) => ({ row: Math.floor(i / 3), col: i % 3 }))
const PULSE_MS = 650
const SWEEP_MS = 1600

/** A dot's opacity `elapsed` ms in: from 0.25 to 1 and back each 650 ms (an ease-in-out pulse), `lag` ms late. */
const dotOpacity = (elapsed: number, lag: number) => 0.625 - 0.375 * Math.cos((2 * Math.PI * (elapsed - lag)) / PULSE_MS)

/** A 3 × 3 grid of dots, each pulsing every 650 ms, delayed by 90 ms along the diagonals. */
function DotsLoader({ elapsed }: { elapsed: number }) {
  return (
    <span className="grid shrink-0 grid-cols-3 gap-[1.5px]" aria-hidden>
      {CELLS.map(({ row, col }) => (
        <span key={`${row}${col}`} className="size-[2.5px] rounded-full bg-primary" style={{ opacity: dotOpacity(elapsed, (col + Math.abs(row - 1)) * 90) }} />
      ))}
    </span>
  )
}

/**
 * The loader, "Thinking…" and the time since `since` (the indicator's first showing). One 100 ms clock
 * moves all three: the pulse and the sweep follow it rather than running as animations of their own, whose
 * frames (each costing the page's main thread some milliseconds) would fall between the clock's.
 */
export function ThinkingIndicator({ since }: { since?: number }) {
  const { t, locale } = useI18n()
  const [start] = useState(() => since ?? Date.now())
  const [now, setNow] = useState(start)
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100)
    return () => clearInterval(timer)
  }, [])
  const elapsed = now - start
  return (
    <div data-testid="thinking-indicator" className="flex items-center gap-2 py-1 text-sm text-muted-foreground" role="status">
      <DotsLoader elapsed={elapsed} />
      <span
        className="bg-[linear-gradient(90deg,currentColor_40%,var(--color-foreground)_50%,currentColor_60%)] bg-[length:200%_100%] bg-clip-text [-webkit-text-fill-color:transparent]"
        style={{ backgroundPosition: `${100 - (200 * (elapsed % SWEEP_MS)) / SWEEP_MS}% 0` }}
      >
        {t('chat.thinking')}
      </span>
      <span data-testid="thinking-time" className="tabular-nums text-xs">
        {formatThinkingTime(elapsed, locale)}
      </span>
    </div>
  )
}
