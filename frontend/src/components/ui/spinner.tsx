import { SpinnerGap } from '@phosphor-icons/react'
import { cva, type VariantProps } from 'class-variance-authority'
import type { HTMLAttributes } from 'react'
import { cn } from '@/lib/utils'
import { useCommonText } from './use-common-text'

const ICON_PX = { xs: 14, sm: 16, md: 20 } as const

export const spinnerVariants = cva('inline-flex items-center justify-center', {
  variants: {
    size: {
      xs: 'size-3.5',
      sm: 'size-4',
      md: 'size-5',
    },
  },
  defaultVariants: { size: 'sm' },
})

export type SpinnerProps = HTMLAttributes<HTMLSpanElement> & VariantProps<typeof spinnerVariants>

export function Spinner({ className, size, ...props }: SpinnerProps) {
  const text = useCommonText()
  const px = ICON_PX[size ?? 'sm']
  return (
    <span
      role="status"
      aria-label={text('common.loadingLabel')}
      data-slot="spinner"
      data-size={size ?? 'sm'}
      className={cn(spinnerVariants({ size }), className)}
      {...props}
    >
      <SpinnerGap size={px} className="animate-spin" />
    </span>
  )
}

/** A ring with a quarter arc over it, spinning; 32 px. */
export function RingSpinner({ className }: { className?: string }) {
  const text = useCommonText()
  return (
    <div role="status" aria-label={text('common.loadingLabel')} data-slot="ring-spinner" className={cn('size-8', className)}>
      <svg viewBox="0 0 32 32" className="size-full animate-spin" fill="none" strokeWidth="3">
        <circle cx="16" cy="16" r="13" className="stroke-background dark:stroke-primary" />
        <path d="M16 3a13 13 0 0 1 13 13" strokeLinecap="round" className="stroke-primary dark:stroke-primary/30" />
      </svg>
    </div>
  )
}
