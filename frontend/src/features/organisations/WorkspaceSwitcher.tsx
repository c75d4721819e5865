import { Check, Plus, UserCircle } from '@phosphor-icons/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar'
import { Button } from '@/components/ui/button'
import { Command, CommandEmpty, CommandInput, CommandItem, CommandList } from '@/components/ui/command'
import { useI18n } from '@/i18n/i18n'
import { useCreateOrganisation, type WorkspaceView } from './hooks'

/** The account menu's workspace list: search, switch, and a new organisation by name. */
export default function WorkspaceSwitcher({ view, onChoose: choose }: { view: WorkspaceView; onChoose: (id: string) => void }) {
  const { t } = useI18n()
  const createOrg = useCreateOrganisation()
  const [creating, setCreating] = useState(false)
  const [newName, setNewName] = useState('')

  const create = () => {
    const name = newName.trim()
    if (!name || createOrg.isPending) return
    createOrg.mutate(name, {
      onSuccess: () => {
        toast.success(t('profile.orgCreated'))
        setCreating(false)
        setNewName('')
      },
      onError: () => toast.error(t('profile.orgCreateError')),
    })
  }

  return (
    <Command>
      <CommandInput placeholder={t('profile.workspace')} />
      <CommandList>
        <CommandEmpty>—</CommandEmpty>
        {view.personal && (
          <CommandItem value={t('profile.personal')} onSelect={() => choose(view.personal!.id)}>
            {view.personal.picture_url ? (
              <Avatar className="size-6 rounded-md">
                <AvatarImage src={view.personal.picture_url} alt="" />
                <AvatarFallback className="rounded-md text-xs">
                  {view.personal.name?.charAt(0) || 'P'}
                </AvatarFallback>
              </Avatar>
            ) : (
              <UserCircle className="size-6 text-muted-foreground" />
            )}
            <span className="flex-1 truncate">{t('profile.personal')}</span>
            {view.personalActive && <Check className="ml-auto" />}
          </CommandItem>
        )}
        {view.shown.map((o) => (
          <CommandItem key={o.id} value={o.name || o.id} onSelect={() => choose(o.id)}>
            <Avatar className="size-6 rounded-md">
              {o.picture_url && <AvatarImage src={o.picture_url} alt="" />}
              <AvatarFallback className="rounded-md text-xs">{o.name ? o.name.charAt(0) : '?'}</AvatarFallback>
            </Avatar>
            <span className="flex-1 truncate">{o.name}</span>
            {o.id === view.activeId && <Check className="ml-auto" />}
          </CommandItem>
        ))}
        {creating ? (
          <div className="flex items-center gap-1 p-1">
            <input
              autoFocus
              className="h-7 min-w-0 flex-1 rounded-md border bg-transparent px-2 text-sm outline-hidden"
              placeholder={t('profile.orgNamePlaceholder')}
              value={newName}
              disabled={createOrg.isPending}
              onChange={(e) => setNewName(e.target.value)}
              onKeyDown={(e) => {
                e.stopPropagation()
                if (e.key === 'Enter') create()
                else if (e.key === 'Escape') {
                  e.preventDefault()
                  setCreating(false)
                  setNewName('')
                }
              }}
            />
            <Button
              size="icon-sm"
              variant="ghost"
              aria-label={t('profile.createOrganisation')}
              disabled={createOrg.isPending || newName.trim() === ''}
              onClick={create}
            >
              <Check />
            </Button>
          </div>
        ) : (
          <CommandItem value="__create__" onSelect={() => setCreating(true)}>
            <Plus />
            {t('profile.createOrganisation')}
          </CommandItem>
        )}
      </CommandList>
    </Command>
  )
}
