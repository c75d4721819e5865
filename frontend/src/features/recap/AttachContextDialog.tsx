// Saved contexts for the recap's conversation: chosen ahead while the conversation does not exist yet
// (pending), attached or detached at once when it does.
import { Books, Check, FileText, Plus, X } from '@phosphor-icons/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { EmptyState } from '@/components/ui/empty-state'
import { Spinner } from '@/components/ui/spinner'
import { useAttachContext, useContexts, useConversationContexts, useDetachContext, type Context } from '@/features/contexts'
import { useContextsDialog } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'

export interface AttachContextDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  conversationId: string | null
  pendingIds: string[]
  onTogglePending?: (contextId: string) => void
}

export function AttachContextDialog({ open, onOpenChange, conversationId, pendingIds, onTogglePending }: AttachContextDialogProps) {
  const { t } = useI18n()
  const contexts = useContexts()
  const attached = useConversationContexts(conversationId)
  const attach = useAttachContext(conversationId)
  const detach = useDetachContext(conversationId)
  const { openContexts } = useContextsDialog()
  const [busy, setBusy] = useState(false)
  const pendingMode = !conversationId && !!onTogglePending
  const selected = new Set(pendingMode ? pendingIds : (attached.data ?? []).map((c) => c.id))

  const choose = async (context: Context) => {
    if (pendingMode) {
      onTogglePending(context.id)
      onOpenChange(false)
      return
    }
    if (!conversationId) {
      toast.error(t('recap.chat.startConversationFirst'))
      return
    }
    setBusy(true)
    try {
      await (selected.has(context.id) ? detach : attach).mutateAsync(context.id)
      onOpenChange(false)
    } catch (err) {
      console.error('Failed to toggle context', err)
      toast.error(t('recap.chat.updateContextFailed'))
    } finally {
      setBusy(false)
    }
  }
  const manage = () => {
    onOpenChange(false)
    openContexts()
  }

  const list = contexts.data ?? []
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="flex max-h-[85vh] flex-col sm:max-w-[780px]" data-testid="attach-context-dialog">
        <div className="flex items-center">
          <DialogTitle className="flex items-center gap-2">
            <Books /> {t('recap.chat.attachTitle')}
          </DialogTitle>
          <Button variant="ghost" size="icon-sm" className="ml-auto" aria-label={t('recap.chat.closeContexts')} onClick={() => onOpenChange(false)}>
            <X />
          </Button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {contexts.isLoading ? (
            <div className="flex justify-center py-10">
              <Spinner size="md" />
            </div>
          ) : list.length === 0 ? (
            <EmptyState
              icon={<Books />}
              title={t('recap.chat.noContexts')}
              description={t('recap.chat.noContextsHint')}
              action={
                <Button size="sm" onClick={manage}>
                  <Plus /> {t('recap.chat.newContext')}
                </Button>
              }
              className="py-10"
            />
          ) : (
            <div className="grid grid-cols-1 gap-2 sm:grid-cols-2 lg:grid-cols-3">
              {list.map((c) => {
                const on = selected.has(c.id)
                return (
                  <button
                    key={c.id}
                    type="button"
                    aria-pressed={on}
                    disabled={busy}
                    onClick={() => void choose(c)}
                    className={cn('flex items-start gap-2 rounded-lg border p-3 text-left text-sm hover:bg-muted disabled:opacity-60', on && 'ring-2 ring-primary')}
                  >
                    {on ? <Check className="mt-0.5 shrink-0 text-primary" /> : <FileText className="mt-0.5 shrink-0 text-muted-foreground" />}
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-medium">{c.name || t('recap.untitled')}</span>
                      <span className="line-clamp-2 text-xs text-muted-foreground">
                        {c.description || t(c.source_count === 1 ? 'recap.chat.sourceCount' : 'recap.chat.sourcesCount', { count: c.source_count ?? 0 })}
                      </span>
                      {c.status === 'pending' && <span className="text-xs text-muted-foreground">{t('recap.chat.contextProcessing')}</span>}
                      {c.status === 'failed' && <span className="text-xs text-destructive">{t('recap.chat.contextFailed')}</span>}
                    </span>
                  </button>
                )
              })}
            </div>
          )}
        </div>
        <button type="button" onClick={manage} className="self-start text-xs text-muted-foreground underline-offset-2 hover:underline">
          {t('contexts.manage')}
        </button>
      </DialogContent>
    </Dialog>
  )
}

export default AttachContextDialog
