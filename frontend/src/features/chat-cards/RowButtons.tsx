// A chat row's Open and Close buttons; `wrap` adds each one's tooltip once their library has loaded.
import { ArrowSquareOut, X } from '@phosphor-icons/react'
import type { ReactElement, ReactNode } from 'react'
import { useI18n } from '@/i18n/i18n'

export interface RowButtonsProps {
  onOpen: () => void
  onClose: () => void
  wrap?: (tip: string, button: ReactElement) => ReactNode
}

export function RowButtons({ onOpen, onClose, wrap = (_tip, button) => button }: RowButtonsProps) {
  const { t } = useI18n()
  return (
    <>
      {wrap(
        t('chatCards.openInApp'),
        <button type="button" aria-label={t('chatCards.open')} className="rounded-md p-1 hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), onOpen())}>
          <ArrowSquareOut className="size-3.5" />
        </button>,
      )}
      {wrap(
        t('common.close'),
        <button type="button" aria-label={t('common.close')} className="rounded-md p-1 hover:bg-muted" onClick={(ev) => (ev.stopPropagation(), onClose())}>
          <X className="size-3.5" />
        </button>,
      )}
    </>
  )
}
