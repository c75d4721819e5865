// What the other areas use of the explorer area: the contacts page (memory centre) and the contacts hooks.
export { ContactsPage } from './ContactsPage'
export { useContacts, type Contact } from './api'
