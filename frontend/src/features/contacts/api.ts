// Contacts: records, query keys and the hooks that read and change them.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { useState } from 'react'
import { apiJson, pathSegment } from '@/lib/api'
import { useWorkspaceId, workspaceScope } from '@/lib/workspace'

export interface Contact {
  id: string
  first_name?: string | null
  last_name?: string | null
  name?: string | null
  email?: string | null
  phone?: string | null
  enterprise?: string | null
  job_title?: string | null
  relation_with_me?: string | null
  created_at?: string | null
  contact_type?: string | null
  linkedin?: string | null
  website?: string | null
  address?: string | null
  notes?: string | null
  description?: string | null
}

export interface ContactList {
  contacts?: Contact[]
  connected?: boolean
  /** How many contacts match, of which the backend sends at most its page size. */
  total?: number
}

/** Fields of a contact to save: only filled ones are sent. */
export type ContactBody = Partial<Record<string, string>>

export const contactKeys = {
  all: (ws: string) => [...workspaceScope(ws), 'orvik-contacts'] as const,
  list: (ws: string, search: string) => [...workspaceScope(ws), 'orvik-contacts', search] as const,
}

// Ids go into paths encoded, so an id can never reach another route.
const seg = pathSegment

export const contactsPath = (search?: string) =>
  search ? `/api/orvik/contacts?search=${encodeURIComponent(search)}` : '/api/orvik/contacts'

export const contactsOptions = (ws: string | undefined, search?: string) =>
  queryOptions({
    queryKey: contactKeys.list(ws ?? '', search ?? ''),
    queryFn: () => apiJson<ContactList>(contactsPath(search)),
    enabled: ws !== undefined,
    refetchInterval: 60_000,
  })

export const useContacts = (search?: string) => useQuery(contactsOptions(useWorkspaceId(), search))

/** Fetches every cached contacts list again; `isSyncing` until all have answered, failed ones included. */
export function useContactsSync() {
  const qc = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  const [isSyncing, setSyncing] = useState(false)
  const sync = async () => {
    setSyncing(true)
    try {
      await qc.refetchQueries({ queryKey: contactKeys.all(ws) })
    } finally {
      setSyncing(false)
    }
  }
  return { sync, isSyncing }
}

function useContactMutation<A>(fn: (arg: A) => Promise<unknown>) {
  const qc = useQueryClient()
  const ws = useWorkspaceId() ?? ''
  return useMutation({ mutationFn: fn, onSuccess: () => qc.invalidateQueries({ queryKey: contactKeys.all(ws) }) })
}

export const useCreateContact = () =>
  useContactMutation((body: ContactBody) =>
    apiJson<Contact>('/api/orvik/contacts', { method: 'POST', body: JSON.stringify(body) }),
  )
export const useUpdateContact = () =>
  useContactMutation(({ contactId, data }: { contactId: string; data: ContactBody }) =>
    apiJson<Contact>(`/api/orvik/contacts/${seg(contactId)}`, { method: 'PATCH', body: JSON.stringify(data) }),
  )
export const useDeleteContact = () =>
  useContactMutation((contactId: string) => apiJson(`/api/orvik/contacts/${seg(contactId)}`, { method: 'DELETE' }))
