// A chat row's Open and Close buttons with their tooltips; the tooltips' library loads with the first row.
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '@/components/ui/tooltip'
import { RowButtons, type RowButtonsProps } from './RowButtons'

export default function RowActions(props: RowButtonsProps) {
  return (
    <TooltipProvider delayDuration={200}>
      <RowButtons
        {...props}
        wrap={(tip, button) => (
          <Tooltip>
            <TooltipTrigger asChild>{button}</TooltipTrigger>
            <TooltipContent>{tip}</TooltipContent>
          </Tooltip>
        )}
      />
    </TooltipProvider>
  )
}
