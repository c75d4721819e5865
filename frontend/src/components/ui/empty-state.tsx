import { cva, type VariantProps } from 'class-variance-authority'
import type { ReactNode } from 'react'
import { cn } from '@/lib/utils'

export const emptyStateVariants = cva('flex flex-col items-center justify-center gap-2 text-center', {
  variants: {
    size: {
      default: 'py-12',
      sm: 'py-8',
    },
  },
  defaultVariants: { size: 'default' },
})

export interface EmptyStateProps extends VariantProps<typeof emptyStateVariants> {
  icon?: ReactNode
  title: ReactNode
  description?: ReactNode
  action?: ReactNode
  className?: string
}

export function EmptyState({ icon, title, description, action, size, className }: EmptyStateProps) {
  return (
    <div data-slot="empty-state" data-size={size ?? 'default'} className={cn(emptyStateVariants({ size }), className)}>
      {icon && (
        <div data-slot="empty-state-icon" className="text-muted-foreground/50 [&_svg:not([class*='size-'])]:size-10">
          {icon}
        </div>
      )}
      <div data-slot="empty-state-title" className="text-sm font-medium">
        {title}
      </div>
      {description && (
        <div data-slot="empty-state-description" className="max-w-sm text-sm text-muted-foreground">
          {description}
        </div>
      )}
      {action && (
        <div data-slot="empty-state-action" className="mt-2">
          {action}
        </div>
      )}
    </div>
  )
}
