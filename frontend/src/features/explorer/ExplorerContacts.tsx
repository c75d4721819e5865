// The explorer's contacts tab: cards with their own delete question, the full editor and the sync button.
import { ArrowsClockwise, Buildings, Envelope, PencilSimple, Phone, Trash } from '@phosphor-icons/react'
import { m } from 'motion/react'
import { useState, type FormEvent } from 'react'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Input, Textarea } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import {
  contactBody,
  EXPLORER_CONTACT_FIELDS,
  explorerDisplayName,
  explorerInitials,
  useContactsSync,
  useCreateContact,
  useDeleteContact,
  useUpdateContact,
  type Contact,
} from '@/features/contacts'
import { EmptyHint } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { Overlay, OverlayError } from './Overlay'

export function ContactsSyncButton() {
  const { sync, isSyncing } = useContactsSync()
  const { t } = useI18n()
  return (
    <Button variant="outline" size="sm" disabled={isSyncing} onClick={() => void sync()}>
      <ArrowsClockwise className={cn(isSyncing && 'animate-spin')} />
      {t('explorer.contact.sync')}
    </Button>
  )
}

/** The contact cards; `total`, how many match, says when the backend sent only the first of them. */
export function ExplorerContactGrid({ contacts, total, onEdit }: { contacts: Contact[]; total?: number; onEdit: (c: Contact) => void }) {
  const [asking, setAsking] = useState<string | null>(null)
  const remove = useDeleteContact()
  const { t } = useI18n()
  if (contacts.length === 0) return <EmptyHint label={t('explorer.empty.contacts')} />
  return (
    <>
      {(total ?? 0) > contacts.length && (
        <p className="mb-2 text-xs text-warning" data-testid="contacts-partial">
          {t('contacts.partial', { shown: contacts.length, total })}
        </p>
      )}
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
        {contacts.map((c, i) => (
          <m.div
            key={c.id}
            data-testid="explorer-contact"
            initial={{ opacity: 0, y: 4 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ delay: i * 0.03 }}
            className="group relative rounded-lg border bg-card p-3"
          >
            <div className="flex items-center gap-3">
              <div className="flex size-10 shrink-0 items-center justify-center rounded-md bg-primary/15 font-semibold text-primary">
                {explorerInitials(c)}
              </div>
              <div className="min-w-0">
                <div className="truncate font-medium">{explorerDisplayName(c, t('explorer.empty.contactName'))}</div>
                {c.job_title && <div className="truncate text-xs text-muted-foreground">{c.job_title}</div>}
              </div>
            </div>
            {(c.contact_type || c.enterprise) && (
              <div className="mt-2 flex flex-wrap gap-1">
                {c.contact_type && <Badge className="bg-primary/15 text-primary text-[10px]">{c.contact_type}</Badge>}
                {c.enterprise && (
                  <Badge variant="outline" className="gap-1 text-[10px]">
                    <Buildings className="size-3" />
                    {c.enterprise}
                  </Badge>
                )}
              </div>
            )}
            {(c.email || c.phone) && (
              <div className="mt-2 flex flex-col gap-1 border-t pt-2 text-xs text-muted-foreground">
                {c.email && (
                  <span className="flex items-center gap-1 truncate">
                    <Envelope className="size-3.5" />
                    {c.email}
                  </span>
                )}
                {c.phone && (
                  <span className="flex items-center gap-1">
                    <Phone className="size-3.5" />
                    {c.phone}
                  </span>
                )}
              </div>
            )}
            <div className="absolute right-2 top-2 flex items-center gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
              {asking === c.id ? (
                <>
                  <Button
                    size="xs"
                    variant="destructive"
                    disabled={remove.isPending}
                    onClick={() => remove.mutate(c.id, { onSuccess: () => setAsking(null) })}
                  >
                    {remove.isPending ? t('explorer.common.pending') : t('explorer.common.yes')}
                  </Button>
                  <Button size="xs" variant="ghost" onClick={() => setAsking(null)}>
                    {t('explorer.common.no')}
                  </Button>
                </>
              ) : (
                <>
                  <Button size="icon-sm" variant="ghost" title={t('explorer.common.edit')} onClick={() => onEdit(c)}>
                    <PencilSimple />
                  </Button>
                  <Button
                    size="icon-sm"
                    variant="ghost"
                    title={t('explorer.common.delete')}
                    onClick={() => {
                      remove.reset()
                      setAsking(c.id)
                    }}
                  >
                    <Trash />
                  </Button>
                </>
              )}
            </div>
            {asking === c.id && remove.isError && (
              <p role="alert" className="mt-2 text-xs text-destructive">
                {remove.error.message}
              </p>
            )}
          </m.div>
        ))}
      </div>
    </>
  )
}

type Field = Exclude<(typeof EXPLORER_CONTACT_FIELDS)[number], 'notes'>

// The form's fields in order; their labels and examples are in the dictionaries under the field's key.
const FIELDS: { key: Field; type?: string; wide?: boolean }[] = [
  { key: 'first_name' },
  { key: 'last_name' },
  { key: 'email', type: 'email' },
  { key: 'phone' },
  { key: 'enterprise' },
  { key: 'job_title' },
  { key: 'contact_type' },
  { key: 'relation_with_me' },
  { key: 'linkedin' },
  { key: 'website' },
  { key: 'address', wide: true },
  { key: 'description', wide: true },
]

interface EditorProps {
  mode: 'create' | 'edit'
  contact?: Contact
  onClose: () => void
}

export function ExplorerContactEditor({ mode, contact, onClose }: EditorProps) {
  const { t } = useI18n()
  const original = mode === 'edit' ? contact : undefined
  const [form, setForm] = useState<Record<string, string>>(() =>
    Object.fromEntries(EXPLORER_CONTACT_FIELDS.map((k) => [k, original?.[k] ?? ''])),
  )
  const [error, setError] = useState<string | null>(null)
  const create = useCreateContact()
  const update = useUpdateContact()
  const saving = create.isPending || update.isPending
  const canSave = ['first_name', 'last_name', 'email'].some((k) => (form[k] ?? '').trim() !== '') && !saving
  const set = (key: string, value: string) => setForm((f) => ({ ...f, [key]: value }))

  const submit = (e: FormEvent) => {
    e.preventDefault()
    if (!canSave) return
    setError(null)
    const body = contactBody(EXPLORER_CONTACT_FIELDS, form, true)
    const done = { onSuccess: onClose, onError: (err: Error) => setError(err.message) }
    if (original) update.mutate({ contactId: original.id, data: body }, done)
    else create.mutate(body, done)
  }

  return (
    <Overlay title={mode === 'create' ? t('explorer.contact.newTitle') : t('explorer.contact.editTitle', { name: contact?.name || t('explorer.contact.fallbackName') })} onClose={onClose}>
      <form onSubmit={submit} className="grid grid-cols-2 gap-3">
        {FIELDS.map((f) => (
          <div key={f.key} className={cn('flex flex-col gap-1', f.wide && 'col-span-2')}>
            <Label htmlFor={`contact-${f.key}`}>{t(`explorer.contact.fields.${f.key}`)}</Label>
            {f.key === 'contact_type' ? (
              <select
                id="contact-contact_type"
                className="h-8 rounded-md border bg-background px-2 text-sm"
                value={form.contact_type}
                onChange={(e) => set('contact_type', e.target.value)}
              >
                {form.contact_type === '' && <option value="">--</option>}
                <option value="person">{t('explorer.contact.person')}</option>
                <option value="company">{t('explorer.contact.company')}</option>
                <option value="other">{t('explorer.contact.other')}</option>
              </select>
            ) : (
              <Input
                id={`contact-${f.key}`}
                type={f.type ?? 'text'}
                placeholder={t(`explorer.contact.placeholders.${f.key}`)}
                value={form[f.key]}
                onChange={(e) => set(f.key, e.target.value)}
              />
            )}
          </div>
        ))}
        <div className="col-span-2 flex flex-col gap-1">
          <Label htmlFor="contact-notes">{t('explorer.contact.notes')}</Label>
          <Textarea id="contact-notes" rows={3} className="resize-y" placeholder={t('explorer.contact.notesPlaceholder')} value={form.notes} onChange={(e) => set('notes', e.target.value)} />
        </div>
        {error && <OverlayError message={error} className="col-span-2" />}
        <div className="col-span-2 flex justify-end gap-2">
          <Button type="button" variant="outline" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button type="submit" disabled={!canSave}>
            {saving ? t('common.saving') : mode === 'create' ? t('explorer.contact.create') : t('explorer.contact.save')}
          </Button>
        </div>
      </form>
    </Overlay>
  )
}
