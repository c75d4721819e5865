// A chat row's Open and Close buttons; `wrap` adds each one's tooltip once their library has loaded.
import { ArrowSquareOut, X } from '@phosphor-icons/react'
import type { ReactElement, ReactNode } from 'react'

export interface RowButtonsProps {
  onOpen: () => void
  onClose: () => void
  wrap?: (tip: string, button: ReactElement) => ReactNode
}

export function RowButtons({ onOpen, onClose, wrap = (_tip, button) => button }: RowButtonsProps) {
  return (
    <>
      {wrap(
        'Open in WYK',
        <button type="button" aria-label="Open" className="rounded-md p-1 hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), onOpen())}>
          <ArrowSquareOut className="size-3.5" />
        </button>,
      )}
      {wrap(
        'Close',
        <button type="button" aria-label="Close" className="rounded-md p-1 hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), onClose())}>
          <X className="size-3.5" />
        </button>,
      )}
    </>
  )
}
