import { SpinnerGap } from '@phosphor-icons/react'
import type { HTMLAttributes } from 'react'
import { cn } from '@/lib/utils'

const SIZES = { xs: 14, sm: 16, md: 20 } as const

export function Spinner({
  className,
  size = 'sm',
  ...props
}: HTMLAttributes<HTMLSpanElement> & { size?: keyof typeof SIZES }) {
  return (
    <span role="status" aria-label="Loading" className={cn('inline-flex', className)} {...props}>
      <SpinnerGap size={SIZES[size]} className="animate-spin" />
    </span>
  )
}

/** A ring with a quarter arc over it, spinning; 32 px. */
export function RingSpinner({ className }: { className?: string }) {
  return (
    <div role="status" aria-label="Loading" className={cn('size-8', className)}>
      <svg viewBox="0 0 32 32" className="size-full animate-spin" fill="none" strokeWidth="3">
        <circle cx="16" cy="16" r="13" className="stroke-background dark:stroke-primary" />
        <path d="M16 3a13 13 0 0 1 13 13" strokeLinecap="round" className="stroke-primary dark:stroke-primary/30" />
      </svg>
    </div>
  )
}
