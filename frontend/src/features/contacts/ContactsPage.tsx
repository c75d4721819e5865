// The contacts page: the account's CRM contacts in a grid or a table, with search, company filter,
// sorting, pages of 24, copying e-mail addresses, and the editor.
import {
  AddressBook,
  ArrowClockwise,
  Buildings,
  CaretDown,
  CaretLeft,
  CaretRight,
  CaretUp,
  CaretUpDown,
  Check,
  Copy,
  DotsThreeVertical,
  Envelope,
  List,
  MagnifyingGlass,
  PencilSimple,
  Plus,
  SquaresFour,
  Trash,
} from '@phosphor-icons/react'
import { useEffect, useMemo, useState } from 'react'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { EmptyState } from '@/components/ui/empty-state'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { RingSpinner } from '@/components/ui/spinner'
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '@/components/ui/table'
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '@/components/ui/tooltip'
import { useDebouncedValue } from '@/features/skills'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useContacts, useCreateContact, useDeleteContact, useUpdateContact, type Contact } from './api'
import {
  companyOptions,
  contactBody,
  contactDisplayName,
  contactInitials,
  CONTACT_SORTS,
  CONTACTS_PAGE_SIZE,
  ELLIPSIS,
  isMeaningful,
  PAGE_CONTACT_FIELDS,
  pageNumbers,
  sortContacts,
  type SortDirection,
  type SortField,
} from './rules'
import { useCopyToClipboard } from './useCopyToClipboard'

const ALL = '__all__'

function CopyEmail({ email }: { email: string }) {
  const { t } = useI18n()
  const { copied, copy } = useCopyToClipboard()
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button size="icon-sm" variant="ghost" aria-label={t('contacts.copyEmail')} onClick={() => void copy(email)}>
          {copied ? <Check className="text-success" /> : <Copy />}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{copied ? t('contacts.copied') : t('contacts.copyEmail')}</TooltipContent>
    </Tooltip>
  )
}

interface ItemProps {
  contact: Contact
  onEdit: () => void
  onDelete: () => void
}

export function ContactCard({ contact: c, onEdit, onDelete }: ItemProps) {
  const { t } = useI18n()
  const name = contactDisplayName(c, t('contacts.unknown'))
  const job = isMeaningful(c.job_title) ? c.job_title : null
  const company = isMeaningful(c.enterprise) ? c.enterprise : null
  return (
    <div data-testid="contact-card" className="group relative flex flex-col items-center gap-1 rounded-lg border p-4 text-center">
      <div className="flex size-14 items-center justify-center rounded-full bg-primary/15 text-lg font-semibold text-primary">
        {contactInitials(c, name)}
      </div>
      <div className="w-full truncate font-medium">{name}</div>
      {(job || company) && (
        <div className="flex items-center gap-1 text-xs text-muted-foreground">
          <Buildings className="size-3.5" />
          {job && company ? t('contacts.jobAtCompany', { job, company }) : (job ?? company)}
        </div>
      )}
      {isMeaningful(c.email) && (
        <div className="flex items-center gap-1 text-xs text-muted-foreground">
          <Envelope className="size-3.5" />
          {c.email}
        </div>
      )}
      {isMeaningful(c.relation_with_me) && <Badge variant="secondary">{c.relation_with_me}</Badge>}
      <div className="absolute right-1 top-1 flex opacity-0 group-hover:opacity-100 focus-within:opacity-100">
        {isMeaningful(c.email) && <CopyEmail email={c.email} />}
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button size="icon-sm" variant="ghost" aria-label={t('contacts.actions')}>
              <DotsThreeVertical />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            <DropdownMenuItem onSelect={onEdit}>
              <PencilSimple /> {t('contacts.edit')}
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={onDelete} className="text-destructive">
              <Trash /> {t('contacts.delete')}
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </div>
  )
}

export function ContactRow({ contact: c, onEdit, onDelete }: ItemProps) {
  const { t } = useI18n()
  const name = contactDisplayName(c, t('contacts.unknown'))
  const cell = (v: string | null | undefined) => (isMeaningful(v) ? v : '—')
  return (
    <TableRow data-testid="contact-row" className="group">
      <TableCell>
        <div className="flex items-center gap-2">
          <div className="flex size-7 items-center justify-center rounded-full bg-primary/15 text-xs font-semibold text-primary">
            {contactInitials(c, name)}
          </div>
          <div>
            <div>{name}</div>
            {isMeaningful(c.relation_with_me) && <div className="text-xs text-muted-foreground">{c.relation_with_me}</div>}
          </div>
        </div>
      </TableCell>
      <TableCell>{cell(c.email)}</TableCell>
      <TableCell>{cell(c.enterprise)}</TableCell>
      <TableCell>{cell(c.job_title)}</TableCell>
      <TableCell className="text-right">
        <div className="flex justify-end opacity-0 group-hover:opacity-100 focus-within:opacity-100">
          {isMeaningful(c.email) && <CopyEmail email={c.email} />}
          <Button size="icon-sm" variant="ghost" aria-label={t('contacts.edit')} onClick={onEdit}>
            <PencilSimple />
          </Button>
          <Button size="icon-sm" variant="ghost" aria-label={t('contacts.delete')} className="hover:text-destructive" onClick={onDelete}>
            <Trash />
          </Button>
        </div>
      </TableCell>
    </TableRow>
  )
}

const PAGE_FIELDS: { key: (typeof PAGE_CONTACT_FIELDS)[number]; label: TextKey; type?: string; wide?: boolean; placeholder?: TextKey }[] = [
  { key: 'first_name', label: 'contacts.fields.firstName' },
  { key: 'last_name', label: 'contacts.fields.lastName' },
  { key: 'email', label: 'contacts.fields.email', type: 'email' },
  { key: 'phone', label: 'contacts.fields.phone' },
  { key: 'enterprise', label: 'contacts.fields.company' },
  { key: 'job_title', label: 'contacts.fields.jobTitle' },
  { key: 'relation_with_me', label: 'contacts.fields.relation', wide: true, placeholder: 'contacts.fields.relationPlaceholder' },
]

export function ContactEditorDialog({ open, onOpenChange, contact }: { open: boolean; onOpenChange: (o: boolean) => void; contact?: Contact }) {
  const { t } = useI18n()
  const [form, setForm] = useState<Record<string, string>>(() =>
    Object.fromEntries(PAGE_CONTACT_FIELDS.map((k) => [k, contact?.[k] ?? ''])),
  )
  const [error, setError] = useState<string | null>(null)
  const create = useCreateContact()
  const update = useUpdateContact()
  const saving = create.isPending || update.isPending
  const save = () => {
    setError(null)
    const body = contactBody(PAGE_CONTACT_FIELDS, form, false)
    const done = { onSuccess: () => onOpenChange(false), onError: (e: Error) => setError(e.message) }
    if (contact) update.mutate({ contactId: contact.id, data: body }, done)
    else create.mutate(body, done)
  }
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{contact ? t('contacts.editContact') : t('contacts.newContact')}</DialogTitle>
        </DialogHeader>
        <div className="grid grid-cols-2 gap-3">
          {PAGE_FIELDS.map((f) => (
            <div key={f.key} className={cn('flex flex-col gap-1', f.wide && 'col-span-2')}>
              <Label htmlFor={`page-contact-${f.key}`}>{t(f.label)}</Label>
              <Input
                id={`page-contact-${f.key}`}
                type={f.type ?? 'text'}
                placeholder={t(f.placeholder ?? f.label)}
                value={form[f.key]}
                onChange={(e) => setForm((s) => ({ ...s, [f.key]: e.target.value }))}
              />
            </div>
          ))}
        </div>
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" disabled={saving} onClick={() => onOpenChange(false)}>
            {t('common.cancel')}
          </Button>
          <Button disabled={saving} onClick={save}>
            {saving ? t('common.saving') : contact ? t('contacts.update') : t('contacts.create')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

export function Pagination({ currentPage, totalPages, onPageChange }: { currentPage: number; totalPages: number; onPageChange: (p: number) => void }) {
  const { t } = useI18n()
  if (totalPages <= 1) return null
  return (
    <nav aria-label={t('contacts.pages')} className="flex items-center justify-center gap-1 py-3">
      <Button size="icon-sm" variant="ghost" aria-label={t('contacts.previousPage')} disabled={currentPage === 1} onClick={() => onPageChange(currentPage - 1)}>
        <CaretLeft />
      </Button>
      {pageNumbers(currentPage, totalPages).map((p, i) =>
        p === ELLIPSIS ? (
          <span key={`e${i}`} className="px-1 text-muted-foreground">
            ...
          </span>
        ) : (
          <Button key={p} size="icon-sm" variant={p === currentPage ? 'default' : 'ghost'} aria-current={p === currentPage ? 'page' : undefined} onClick={() => onPageChange(p)}>
            {p}
          </Button>
        ),
      )}
      <Button size="icon-sm" variant="ghost" aria-label={t('contacts.nextPage')} disabled={currentPage === totalPages} onClick={() => onPageChange(currentPage + 1)}>
        <CaretRight />
      </Button>
    </nav>
  )
}

export function ContactsPage() {
  const [searchText, setSearchText] = useState('')
  const applied = useDebouncedValue(searchText, 300)
  const [company, setCompany] = useState(ALL)
  const [view, setView] = useState<'grid' | 'table'>('grid')
  const [sortField, setSortField] = useState<SortField>('name')
  const [sortDir, setSortDir] = useState<SortDirection>('asc')
  const [page, setPage] = useState(1)
  const [pendingDelete, setPendingDelete] = useState<Contact | null>(null)
  const [editing, setEditing] = useState<Contact | null>(null)
  const [creating, setCreating] = useState(false)
  const query = useContacts(applied || undefined)
  const { t } = useI18n()
  const unknown = t('contacts.unknown')
  const remove = useDeleteContact()
  const [deleteError, setDeleteError] = useState<string | null>(null)

  useEffect(() => setPage(1), [applied, company, sortField, sortDir])

  const loaded = query.data?.contacts
  const connected = query.data?.connected === true
  const companies = useMemo(() => companyOptions(loaded ?? []), [loaded])
  const sorted = useMemo(() => {
    const all = loaded ?? []
    return sortContacts(company === ALL ? all : all.filter((c) => c.enterprise === company), sortField, sortDir, unknown)
  }, [loaded, company, sortField, sortDir, unknown])
  const totalPages = Math.ceil(sorted.length / CONTACTS_PAGE_SIZE)
  const shown = sorted.slice((page - 1) * CONTACTS_PAGE_SIZE, page * CONTACTS_PAGE_SIZE)
  const n = sorted.length

  const headerSort = (field: SortField) => {
    if (field === sortField) setSortDir((d) => (d === 'asc' ? 'desc' : 'asc'))
    else {
      setSortField(field)
      setSortDir('asc')
    }
  }
  const sortBy = (field: SortField, dir: SortDirection) => {
    setSortField(field)
    setSortDir(dir)
  }

  let body
  if (query.isLoading) body = <div className="flex justify-center py-16"><RingSpinner className="size-8" /></div>
  else if (!connected) body = <EmptyState icon={<AddressBook />} title={t('contacts.notConnected')} />
  else if (n === 0)
    body = <EmptyState icon={<AddressBook />} title={searchText !== '' || company !== ALL ? t('contacts.noMatch') : t('contacts.noContacts')} />
  else if (view === 'grid')
    body = (
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
        {shown.map((c) => (
          <ContactCard key={c.id} contact={c} onEdit={() => setEditing(c)} onDelete={() => setPendingDelete(c)} />
        ))}
      </div>
    )
  else body = <ContactsTable contacts={shown} sortField={sortField} sortDir={sortDir} onSort={headerSort} onEdit={setEditing} onDelete={setPendingDelete} />

  return (
    <TooltipProvider delayDuration={200}>
      <div className="flex h-full flex-col gap-3">
        <div className="flex items-center justify-between gap-2">
          <div className="flex items-center gap-2">
            <AddressBook className="size-6 text-primary" weight="duotone" />
            <div>
              <h2 className="text-lg font-semibold">{t('contacts.title')}</h2>
              <p className="text-xs text-muted-foreground">
                {company !== ALL
                  ? t(n === 1 ? 'contacts.countOneAt' : 'contacts.countManyAt', { count: n, company })
                  : t(n === 1 ? 'contacts.countOneFromCrm' : 'contacts.countManyFromCrm', { count: n })}
              </p>
              {loaded && (query.data?.total ?? 0) > loaded.length && (
                <p className="text-xs text-warning" data-testid="contacts-partial">
                  {t('contacts.partial', { shown: loaded.length, total: query.data?.total ?? 0 })}
                </p>
              )}
            </div>
          </div>
          <div className="flex items-center gap-1">
            <Button size="icon-sm" variant={view === 'grid' ? 'secondary' : 'ghost'} aria-label={t('contacts.gridView')} aria-pressed={view === 'grid'} onClick={() => setView('grid')}>
              <SquaresFour />
            </Button>
            <Button size="icon-sm" variant={view === 'table' ? 'secondary' : 'ghost'} aria-label={t('contacts.tableView')} aria-pressed={view === 'table'} onClick={() => setView('table')}>
              <List />
            </Button>
            <Button size="icon-sm" variant="ghost" aria-label={t('contacts.refresh')} disabled={query.isLoading} onClick={() => void query.refetch()}>
              <ArrowClockwise className={cn(query.isLoading && 'animate-spin')} />
            </Button>
            {connected && (
              <Button size="sm" onClick={() => setCreating(true)}>
                <Plus /> {t('contacts.add')}
              </Button>
            )}
          </div>
        </div>
        <ContactsFilters
          searchText={searchText}
          onSearch={setSearchText}
          companies={companies}
          company={company}
          onCompany={setCompany}
          sortField={sortField}
          sortDir={sortDir}
          onSort={sortBy}
        />
        {deleteError && (
          <p role="alert" className="text-sm text-destructive">
            {deleteError}
          </p>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto">{body}</div>
        <Pagination currentPage={page} totalPages={totalPages} onPageChange={setPage} />
        <DeleteContactDialog
          contact={pendingDelete}
          pending={remove.isPending}
          onClose={() => setPendingDelete(null)}
          onConfirm={(contact) => {
            setDeleteError(null)
            remove.mutate(contact.id, { onError: (e) => setDeleteError(e.message) })
            setPendingDelete(null)
          }}
        />
        {creating && <ContactEditorDialog open onOpenChange={setCreating} />}
        {editing && <ContactEditorDialog key={editing.id} open contact={editing} onOpenChange={(o) => !o && setEditing(null)} />}
      </div>
    </TooltipProvider>
  )
}

function SortHead({ field, label, sortField, sortDir, onSort }: { field: SortField; label: string; sortField: SortField; sortDir: SortDirection; onSort: (field: SortField) => void }) {
  return (
    <TableHead>
      <button type="button" className="flex items-center gap-1" onClick={() => onSort(field)}>
        {label}
        {field !== sortField ? <CaretUpDown className="size-3 opacity-40" /> : sortDir === 'asc' ? <CaretUp className="size-3" /> : <CaretDown className="size-3" />}
      </button>
    </TableHead>
  )
}

function ContactsTable({
  contacts,
  sortField,
  sortDir,
  onSort,
  onEdit,
  onDelete,
}: {
  contacts: Contact[]
  sortField: SortField
  sortDir: SortDirection
  onSort: (field: SortField) => void
  onEdit: (contact: Contact) => void
  onDelete: (contact: Contact) => void
}) {
  const { t } = useI18n()
  const sort = { sortField, sortDir, onSort }
  return (
    <Table>
      <TableHeader>
        <TableRow>
          <SortHead field="name" label={t('contacts.columns.name')} {...sort} />
          <SortHead field="email" label={t('contacts.columns.email')} {...sort} />
          <SortHead field="company" label={t('contacts.columns.company')} {...sort} />
          <TableHead>{t('contacts.columns.position')}</TableHead>
          <TableHead className="text-right">{t('contacts.columns.actions')}</TableHead>
        </TableRow>
      </TableHeader>
      <TableBody>
        {contacts.map((c) => (
          <ContactRow key={c.id} contact={c} onEdit={() => onEdit(c)} onDelete={() => onDelete(c)} />
        ))}
      </TableBody>
    </Table>
  )
}

/** The search field, the company filter (when the contacts name companies) and the sort order. */
function ContactsFilters({
  searchText,
  onSearch,
  companies,
  company,
  onCompany,
  sortField,
  sortDir,
  onSort,
}: {
  searchText: string
  onSearch: (text: string) => void
  companies: string[]
  company: string
  onCompany: (company: string) => void
  sortField: SortField
  sortDir: SortDirection
  onSort: (field: SortField, dir: SortDirection) => void
}) {
  const { t } = useI18n()
  const sortValue = CONTACT_SORTS.some((s) => s.value === `${sortField}-${sortDir}`) ? `${sortField}-${sortDir}` : ''
  return (
    <div className="flex items-center gap-2">
      <div className="relative flex-1">
        <MagnifyingGlass className="pointer-events-none absolute left-2 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
        <Input className="pl-7" placeholder={t('contacts.searchPlaceholder')} value={searchText} onChange={(e) => onSearch(e.target.value)} />
      </div>
      {companies.length > 0 && (
        <Select value={company} onValueChange={onCompany}>
          <SelectTrigger className="w-44" aria-label={t('contacts.company')}>
            <SelectValue placeholder={t('contacts.allCompanies')} />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value={ALL}>{t('contacts.allCompanies')}</SelectItem>
            {companies.map((c) => (
              <SelectItem key={c} value={c}>
                {c}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      )}
      <Select
        value={sortValue}
        onValueChange={(v) => {
          const [f, d] = v.split('-') as [SortField, SortDirection]
          onSort(f, d)
        }}
      >
        <SelectTrigger className="w-40" aria-label={t('contacts.sort')}>
          <SelectValue placeholder={t('contacts.sort')} />
        </SelectTrigger>
        <SelectContent>
          {CONTACT_SORTS.map((s) => (
            <SelectItem key={s.value} value={s.value}>
              {t(s.label)}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  )
}

function DeleteContactDialog({ contact, pending, onClose, onConfirm }: { contact: Contact | null; pending: boolean; onClose: () => void; onConfirm: (contact: Contact) => void }) {
  const { t } = useI18n()
  return (
    <AlertDialog open={contact !== null} onOpenChange={(o) => !o && onClose()}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{t('contacts.deleteTitle')}</AlertDialogTitle>
          <AlertDialogDescription>{t('contacts.deleteDescription')}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel disabled={pending}>{t('common.cancel')}</AlertDialogCancel>
          <AlertDialogAction
            disabled={pending}
            onClick={() => {
              if (contact) onConfirm(contact)
            }}
          >
            {pending ? t('contacts.deleting') : t('contacts.delete')}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  )
}
