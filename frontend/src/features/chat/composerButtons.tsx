// The composer's skills and contexts buttons: each opens its dialog; the contexts button names the contexts
// attached to the conversation.
import { Lightning, Stack } from '@phosphor-icons/react'
import { memo } from 'react'
import { Button } from '@/components/ui/button'
import { WithTooltip } from '@/components/ui/tooltip'
import { useConversationContexts } from '@/features/contexts'
import { useContextsDialog, useSkillsDialog } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { contextsLabel } from './composerLogic'

export const SkillsButton = memo(function SkillsButton() {
  const { t } = useI18n()
  const { open, openSkills } = useSkillsDialog()
  return (
    <WithTooltip label={t('composer.skills')}>
      <Button variant="ghost" size="icon-sm" className="rounded-full" aria-label={t('composer.skills')} aria-pressed={open} data-testid="composer-skills" onClick={openSkills}>
        <Lightning weight={open ? 'fill' : 'regular'} />
      </Button>
    </WithTooltip>
  )
})

export const ContextsButton = memo(function ContextsButton({ conversationId }: { conversationId: string | null }) {
  const attached = useConversationContexts(conversationId)
  const label = conversationId ? contextsLabel((attached.data ?? []).map((c) => c.name)) : null
  return <ContextsTrigger label={label} />
})

// Its own part: another conversation with the same label renders nothing here, tooltip included.
const ContextsTrigger = memo(function ContextsTrigger({ label }: { label: string | null }) {
  const { t } = useI18n()
  const { openContexts } = useContextsDialog()
  return (
    <WithTooltip label={t('composer.attachContext')}>
    <Button
      variant="ghost"
      size={label ? 'sm' : 'icon-sm'}
      className={cn('rounded-full', label && 'text-primary')}
      aria-label={t('composer.attachContext')}
      data-testid="composer-contexts"
      onClick={openContexts}
    >
      <Stack weight={label ? 'fill' : 'regular'} />
      {label && (
        <span className="max-w-[160px] truncate" data-testid="composer-contexts-label">
          {label}
        </span>
      )}
    </Button>
    </WithTooltip>
  )
})
