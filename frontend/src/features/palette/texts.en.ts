// English texts of the palette area.
export const en = {
  commandPalette: {
    title: 'Command palette',
    placeholder: 'Search conversations and actions…',
    actions: 'Actions',
    conversations: 'Conversations',
    archive: 'Archive',
    noResults: 'No results found.',
    newChat: 'New chat',
    settings: 'Settings',
    notes: 'Notes and folders',
    routines: 'Routines',
    explore: 'Explorer',
    keys: 'API keys',
    toggleTheme: 'Toggle theme',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
