import { m } from 'motion/react'
import type { ReactNode } from 'react'
import { useLocation } from 'react-router'

/** The first segment of a path ("/recap/12" -> "recap"). */
export function firstSegment(pathname: string): string {
  return pathname.split('/').filter(Boolean)[0] ?? ''
}

/**
 * The column that holds the routed page; it is re-created with a fade whenever the first
 * segment of the path changes, and kept when moving within one segment.
 */
export function PageArea({ children }: { children: ReactNode }) {
  const { pathname } = useLocation()
  const segment = firstSegment(pathname)
  return (
    <m.div
      key={segment}
      data-slot="page-area"
      data-testid="page-area"
      data-segment={segment}
      className="flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.2 }}
    >
      {children}
    </m.div>
  )
}
