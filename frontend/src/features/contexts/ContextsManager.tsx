// The contexts manager: the list of contexts (create, delete, attach to the open chat) or one context's detail.
import { Books, Plus } from '@phosphor-icons/react'
import { useState, type KeyboardEvent } from 'react'
import { toast } from 'sonner'
import { ConfirmDialog } from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '@/components/ui/dialog'
import { Input, Textarea } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { CenteredSpinner } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import type { Context } from './api'
import { ContextDetail } from './ContextDetail'
import { useAttachContext, useContexts, useConversationContexts, useCreateContext, useDeleteContext, useDetachContext } from './hooks'
import { ContextCard, ContextsEmptyState } from './parts'

/** `conversationId` is the open chat's, to which contexts attach; without one nothing offers attaching. */
export function ContextsManager({ conversationId: currentConversationId = null }: { conversationId?: string | null }) {
  const { t } = useI18n()
  const contexts = useContexts()
  const attachedList = useConversationContexts(currentConversationId)
  const attach = useAttachContext(currentConversationId)
  const detach = useDetachContext(currentConversationId)
  const create = useCreateContext()
  const remove = useDeleteContext()
  const [selected, setSelected] = useState<string | null>(null)
  const [createOpen, setCreateOpen] = useState(false)
  const [newName, setNewName] = useState('')
  const [newDescription, setNewDescription] = useState('')
  const [toDelete, setToDelete] = useState<Context | null>(null)
  const attachedIds = new Set((attachedList.data ?? []).map((c) => c.id))

  if (selected) return <ContextDetail contextId={selected} onBack={() => setSelected(null)} />

  const toggleAttach = (id: string, attached: boolean) => {
    if (!currentConversationId) return
    ;(attached ? detach : attach).mutate(id, {
      onError: (error) => {
        console.error('Failed to toggle context', error)
        toast.error(t('contexts.updateFailed'))
      },
    })
  }

  const runCreate = () => {
    const name = newName.trim()
    if (!name || create.isPending) return
    const description = newDescription.trim()
    const toastId = toast.loading(name)
    create.mutate(description ? { name, description } : { name }, {
      onSuccess: (ctx) => {
        toast.dismiss(toastId)
        setCreateOpen(false)
        setNewName('')
        setNewDescription('')
        setSelected(ctx.id)
      },
      onError: (error) => {
        console.error('Failed to create context', error)
        toast.error(t('contexts.createFailed'), { id: toastId })
      },
    })
  }

  const onNameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault()
      runCreate()
    }
  }

  const confirmDelete = () => {
    const ctx = toDelete
    setToDelete(null)
    if (!ctx) return
    remove.mutate(ctx.id, {
      onError: (error) => {
        console.error('Failed to delete context', error)
        toast.error(t('contexts.deleteFailed'))
      },
    })
  }

  const list = contexts.data ?? []
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="contexts-manager">
      <div className="flex items-center gap-3 border-b border-border px-6 py-4">
        <div className="flex size-9 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <Books />
        </div>
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold">{t('contexts.title')}</h2>
          <p className="text-xs text-muted-foreground">{t('contexts.subtitle')}</p>
        </div>
        <Button size="sm" onClick={() => setCreateOpen(true)}>
          <Plus />
          {t('contexts.newContext')}
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-6">
        {contexts.isLoading ? (
          <CenteredSpinner />
        ) : list.length === 0 ? (
          <ContextsEmptyState onCreate={() => setCreateOpen(true)} />
        ) : (
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
            {list.map((ctx) => (
              <ContextCard
                key={ctx.id}
                ctx={ctx}
                onOpen={() => setSelected(ctx.id)}
                onDelete={() => setToDelete(ctx)}
                attached={attachedIds.has(ctx.id)}
                onToggleAttach={currentConversationId ? () => toggleAttach(ctx.id, attachedIds.has(ctx.id)) : undefined}
                attachLabel={t('contexts.attach')}
                attachedLabel={t('contexts.attached')}
              />
            ))}
          </div>
        )}
      </div>
      <Dialog open={createOpen} onOpenChange={setCreateOpen}>
        <DialogContent className="sm:max-w-[28rem]" data-testid="new-context-dialog">
          <DialogTitle>{t('contexts.newContext')}</DialogTitle>
          <DialogDescription className="sr-only">{t('contexts.newContextDescription')}</DialogDescription>
          <div className="flex flex-col gap-2">
            <Label htmlFor="context-name">{t('contexts.name')}</Label>
            <Input id="context-name" autoFocus placeholder={t('contexts.namePlaceholder')} value={newName} onChange={(e) => setNewName(e.target.value)} onKeyDown={onNameKey} />
            <Label htmlFor="context-description" className="mt-2">
              {t('contexts.descriptionOptional')}
            </Label>
            <Textarea
              id="context-description"
              rows={3}
              placeholder={t('contexts.descriptionPlaceholder')}
              value={newDescription}
              onChange={(e) => setNewDescription(e.target.value)}
            />
          </div>
          <DialogFooter>
            <Button variant="outline" disabled={create.isPending} onClick={() => setCreateOpen(false)}>
              {t('common.cancel')}
            </Button>
            <Button disabled={create.isPending || newName.trim() === ''} onClick={runCreate}>
              {create.isPending ? t('contexts.creating') : t('contexts.create')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <ConfirmDialog
        open={toDelete !== null}
        onOpenChange={(open) => {
          if (!open) setToDelete(null)
        }}
        title={t('contexts.deleteTitle')}
        description={t('contexts.deleteDescription', { name: toDelete?.name ?? '' })}
        cancelLabel={t('common.cancel')}
        confirmLabel={t('common.delete')}
        onConfirm={confirmDelete}
      />
    </div>
  )
}
