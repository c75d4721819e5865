// The recap chat's contexts: the button under the question box, the contexts chosen before the recap's
// conversation exists, and their attachment before the first question goes out.
import { Books } from '@phosphor-icons/react'
import { useQueryClient } from '@tanstack/react-query'
import { lazy, Suspense, useCallback, useState } from 'react'
import { toast } from 'sonner'
import { contextKeys, useContexts, useConversationContexts } from '@/features/contexts'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useWorkspaceId } from '@/lib/workspace'
import { recapApi } from './api'

const AttachContextDialog = lazy(() => import('./AttachContextDialog'))

/** The button's text: none gives the fallback, one its name, more the first and how many others. */
export function contextButtonLabel(names: readonly string[], fallback: string): string {
  if (names.length === 0) return fallback
  return names.length === 1 ? names[0] : `${names[0]} +${names.length - 1}`
}

export function useRecapChatContexts(recapId: string, conversationId: string | null, ensureConversation: () => Promise<string>) {
  const { t } = useI18n()
  const client = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const [pendingIds, setPendingIds] = useState<string[]>([])
  const [dialogOpen, setDialogOpen] = useState(false)
  // contexts chosen for one recap never go to another's conversation
  const [shownRecap, setShownRecap] = useState(recapId)
  if (shownRecap !== recapId) {
    setShownRecap(recapId)
    setPendingIds([])
    setDialogOpen(false)
  }
  const togglePending = useCallback((id: string) => setPendingIds((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id])), [])

  /** Attaches the contexts chosen before the conversation existed; false, once the user was told, when it failed. */
  const attachPending = async (): Promise<boolean> => {
    if (conversationId || pendingIds.length === 0) return true
    try {
      const id = await ensureConversation()
      const answers = await Promise.all(pendingIds.map((c) => recapApi.attachContext(id, c)))
      const key = contextKeys.forConversation(ws, id)
      client.setQueryData(key, answers.at(-1)?.attached_contexts ?? [])
      void client.invalidateQueries({ queryKey: key })
      setPendingIds([])
      return true
    } catch (err) {
      console.error('Failed to attach pending contexts', err)
      toast.error(t('recap.chat.attachContextsFailed'))
      return false
    }
  }
  return { pendingIds, togglePending, dialogOpen, setDialogOpen, attachPending }
}

/** The books button that opens the dialog, named after the chosen contexts; the dialog loads when first opened. */
export function ContextButton({
  conversationId,
  contexts,
}: {
  conversationId: string | null
  contexts: ReturnType<typeof useRecapChatContexts>
}) {
  const { t } = useI18n()
  const all = useContexts()
  const attached = useConversationContexts(conversationId)
  const names = conversationId
    ? (attached.data ?? []).map((c) => c.name)
    : contexts.pendingIds.map((id) => all.data?.find((c) => c.id === id)?.name ?? t('recap.chat.context'))
  const fallback = t('recap.chat.context')
  return (
    <>
      <button
        type="button"
        onClick={() => contexts.setDialogOpen(true)}
        className={cn(
          'inline-flex max-w-56 items-center gap-1 rounded-full border px-2.5 py-1 text-xs hover:bg-muted',
          names.length > 0 && 'border-primary/50 bg-primary/10 text-primary',
        )}
        data-testid="recap-chat-context"
      >
        <Books className="shrink-0" />
        <span className="truncate">{contextButtonLabel(names, fallback)}</span>
      </button>
      {contexts.dialogOpen && (
        <Suspense fallback={null}>
          <AttachContextDialog
            open
            onOpenChange={contexts.setDialogOpen}
            conversationId={conversationId}
            pendingIds={contexts.pendingIds}
            onTogglePending={contexts.togglePending}
          />
        </Suspense>
      )}
    </>
  )
}
