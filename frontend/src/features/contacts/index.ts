// What the other areas use of the contacts area: the contacts page (the memory centre's section), the
// records and hooks, and the form rules the explorer's contact cards share.
export { ContactsPage } from './ContactsPage'
export { useContacts, useContactsSync, useCreateContact, useDeleteContact, useUpdateContact, type Contact } from './api'
export { contactBody, EXPLORER_CONTACT_FIELDS, explorerDisplayName, explorerInitials } from './rules'
