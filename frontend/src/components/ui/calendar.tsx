// A month calendar (react-day-picker) in the kit's look: outside days shown, previous and next month
// buttons, today and the selected day marked.
import type { ComponentProps } from 'react'
import { DayPicker } from 'react-day-picker'
import { cn } from '@/lib/utils'

export type CalendarProps = ComponentProps<typeof DayPicker>

export function Calendar({ className, classNames, showOutsideDays = true, ...props }: CalendarProps) {
  return (
    <DayPicker
      showOutsideDays={showOutsideDays}
      className={cn('text-sm', className)}
      classNames={{
        root: 'relative',
        months: 'flex flex-col',
        month: 'flex flex-col gap-2',
        month_caption: 'flex h-8 items-center justify-center font-medium',
        nav: 'absolute inset-x-0 top-0 flex h-8 items-center justify-between',
        button_previous: 'inline-flex size-7 items-center justify-center rounded-md hover:bg-muted disabled:opacity-40',
        button_next: 'inline-flex size-7 items-center justify-center rounded-md hover:bg-muted disabled:opacity-40',
        chevron: 'size-4 fill-current',
        month_grid: 'border-collapse',
        weekdays: 'flex',
        weekday: 'w-8 text-center text-xs font-normal text-muted-foreground',
        week: 'mt-1 flex',
        day: 'size-8 p-0 text-center',
        day_button: 'size-8 rounded-md hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none',
        today: 'font-semibold text-primary',
        selected: '[&>button]:bg-primary [&>button]:text-primary-foreground [&>button]:hover:bg-primary',
        outside: 'text-muted-foreground/50',
        disabled: 'opacity-40',
        hidden: 'invisible',
        ...classNames,
      }}
      {...props}
    />
  )
}
