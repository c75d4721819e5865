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
import { cn } from '@/lib/utils'
import { Overlay, OverlayError } from './Overlay'

export function ContactsSyncButton() {
  const { sync, isSyncing } = useContactsSync()
  return (
    <Button variant="outline" size="sm" disabled={isSyncing} onClick={() => void sync()}>
      <ArrowsClockwise className={cn(isSyncing && 'animate-spin')} />
      Sync
    </Button>
  )
}

export function ExplorerContactGrid({ contacts, onEdit }: { contacts: Contact[]; onEdit: (c: Contact) => void }) {
  const [asking, setAsking] = useState<string | null>(null)
  const remove = useDeleteContact()
  if (contacts.length === 0) return <EmptyHint label="Aucun contact" />
  return (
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
              <div className="truncate font-medium">{explorerDisplayName(c)}</div>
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
                  {remove.isPending ? '...' : 'Oui'}
                </Button>
                <Button size="xs" variant="ghost" onClick={() => setAsking(null)}>
                  Non
                </Button>
              </>
            ) : (
              <>
                <Button size="icon-sm" variant="ghost" title="Modifier" onClick={() => onEdit(c)}>
                  <PencilSimple />
                </Button>
                <Button
                  size="icon-sm"
                  variant="ghost"
                  title="Supprimer"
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
  )
}

type Field = (typeof EXPLORER_CONTACT_FIELDS)[number]

const FIELDS: { key: Field; label: string; placeholder: string; type?: string; wide?: boolean }[] = [
  { key: 'first_name', label: 'Prénom', placeholder: 'Jean' },
  { key: 'last_name', label: 'Nom', placeholder: 'Dupont' },
  { key: 'email', label: 'Email', placeholder: 'jean.dupont@example.com', type: 'email' },
  { key: 'phone', label: 'Téléphone', placeholder: '+33 6 12 34 56 78' },
  { key: 'enterprise', label: 'Entreprise', placeholder: 'Acme Corp' },
  { key: 'job_title', label: 'Poste', placeholder: 'Directeur technique' },
  { key: 'contact_type', label: 'Type', placeholder: '--' },
  { key: 'relation_with_me', label: 'Relation', placeholder: 'Collegue, ami, client...' },
  { key: 'linkedin', label: 'LinkedIn', placeholder: 'https://linkedin.com/in/jean-dupont' },
  { key: 'website', label: 'Site web', placeholder: 'https://...' },
  { key: 'address', label: 'Adresse', placeholder: '123 Rue de Paris, 75001 Paris', wide: true },
  { key: 'description', label: 'Description', placeholder: 'Courte description...', wide: true },
]

interface EditorProps {
  mode: 'create' | 'edit'
  contact?: Contact
  onClose: () => void
}

export function ExplorerContactEditor({ mode, contact, onClose }: EditorProps) {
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
    <Overlay title={mode === 'create' ? 'Nouveau contact' : `Modifier ${contact?.name || 'contact'}`} onClose={onClose}>
      <form onSubmit={submit} className="grid grid-cols-2 gap-3">
        {FIELDS.map((f) => (
          <div key={f.key} className={cn('flex flex-col gap-1', f.wide && 'col-span-2')}>
            <Label htmlFor={`contact-${f.key}`}>{f.label}</Label>
            {f.key === 'contact_type' ? (
              <select
                id="contact-contact_type"
                className="h-8 rounded-md border bg-background px-2 text-sm"
                value={form.contact_type}
                onChange={(e) => set('contact_type', e.target.value)}
              >
                {form.contact_type === '' && <option value="">--</option>}
                <option value="person">Personne</option>
                <option value="company">Entreprise</option>
                <option value="other">Autre</option>
              </select>
            ) : (
              <Input
                id={`contact-${f.key}`}
                type={f.type ?? 'text'}
                placeholder={f.placeholder}
                value={form[f.key]}
                onChange={(e) => set(f.key, e.target.value)}
              />
            )}
          </div>
        ))}
        <div className="col-span-2 flex flex-col gap-1">
          <Label htmlFor="contact-notes">Notes</Label>
          <Textarea id="contact-notes" rows={3} className="resize-y" placeholder="Notes libres..." value={form.notes} onChange={(e) => set('notes', e.target.value)} />
        </div>
        {error && <OverlayError message={error} className="col-span-2" />}
        <div className="col-span-2 flex justify-end gap-2">
          <Button type="button" variant="outline" onClick={onClose}>
            Annuler
          </Button>
          <Button type="submit" disabled={!canSave}>
            {saving ? 'Enregistrement...' : mode === 'create' ? 'Creer' : 'Enregistrer'}
          </Button>
        </div>
      </form>
    </Overlay>
  )
}
