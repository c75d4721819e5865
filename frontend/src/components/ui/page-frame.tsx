import type { ComponentProps, HTMLAttributes, ReactNode } from 'react'
import { cn } from '@/lib/utils'

/** The scrolling column of a page that grows past the window (the page area itself clips). */
export function PageScroll({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="page-scroll" className={cn('min-h-0 flex-1 overflow-y-auto', className)} {...props} />
}

export function PageFrame({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="page-frame" className={cn('mx-auto w-full max-w-5xl p-6', className)} {...props} />
}

export interface PageHeaderProps {
  icon?: ReactNode
  title: ReactNode
  description?: ReactNode
  actions?: ReactNode
  className?: string
}

export function PageHeader({ icon, title, description, actions, className }: PageHeaderProps) {
  return (
    <div data-slot="page-header" className={cn('mb-6 flex items-start justify-between gap-4', className)}>
      <div className="min-w-0">
        <div className="flex items-center gap-2">
          {icon}
          <h1 data-slot="page-title" className="truncate text-2xl font-semibold">{title}</h1>
        </div>
        {description && <p data-slot="page-description" className="mt-1 text-sm text-muted-foreground">{description}</p>}
      </div>
      {actions && <div data-slot="page-actions" className="flex shrink-0 items-center gap-2">{actions}</div>}
    </div>
  )
}

export function PageToolbar({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="page-toolbar" className={cn('mb-4 flex items-center gap-2', className)} {...props} />
}
