import * as TabsPrimitive from '@radix-ui/react-tabs'
import { cva, type VariantProps } from 'class-variance-authority'
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef } from 'react'
import { cn } from '@/lib/utils'

export const Tabs = forwardRef<ElementRef<typeof TabsPrimitive.Root>, ComponentPropsWithoutRef<typeof TabsPrimitive.Root>>(
  function Tabs({ className, ...props }, ref) {
    return <TabsPrimitive.Root ref={ref} data-slot="tabs" className={cn('flex flex-col gap-2', className)} {...props} />
  },
)

const tabsListVariants = cva('inline-flex w-fit items-center text-muted-foreground', {
  variants: {
    variant: {
      default:
        'group/tabs-default h-8 rounded-lg bg-muted p-[3px] [&>[data-slot=tabs-trigger]]:h-full [&>[data-slot=tabs-trigger][data-state=active]]:bg-background [&>[data-slot=tabs-trigger][data-state=active]]:text-foreground [&>[data-slot=tabs-trigger][data-state=active]]:shadow-sm',
      button:
        'gap-1 [&>[data-slot=tabs-trigger]]:h-9 [&>[data-slot=tabs-trigger]]:rounded-lg [&>[data-slot=tabs-trigger][data-state=active]]:bg-secondary [&>[data-slot=tabs-trigger][data-state=active]]:text-secondary-foreground',
    },
  },
  defaultVariants: { variant: 'default' },
})

export const TabsList = forwardRef<
  ElementRef<typeof TabsPrimitive.List>,
  ComponentPropsWithoutRef<typeof TabsPrimitive.List> & VariantProps<typeof tabsListVariants>
>(function TabsList({ className, variant = 'default', ...props }, ref) {
  return <TabsPrimitive.List ref={ref} data-slot="tabs-list" data-variant={variant} className={cn(tabsListVariants({ variant }), className)} {...props} />
})

export const TabsTrigger = forwardRef<ElementRef<typeof TabsPrimitive.Trigger>, ComponentPropsWithoutRef<typeof TabsPrimitive.Trigger>>(
  function TabsTrigger({ className, ...props }, ref) {
    return (
      <TabsPrimitive.Trigger
        ref={ref}
        data-slot="tabs-trigger"
        className={cn(
          'inline-flex flex-1 items-center justify-center gap-1.5 rounded-md px-2 py-1 text-sm font-medium whitespace-nowrap transition-all hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50',
          className,
        )}
        {...props}
      />
    )
  },
)

export const TabsContent = TabsPrimitive.Content
