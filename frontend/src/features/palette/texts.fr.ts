// French texts of the palette area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  commandPalette: {
    title: 'Palette de commandes',
    placeholder: 'Rechercher conversations et actions…',
    actions: 'Actions',
    conversations: 'Conversations',
    archive: 'Archive',
    noResults: 'Aucun résultat.',
    newChat: 'Nouvelle conversation',
    settings: 'Paramètres',
    notes: 'Notes et dossiers',
    routines: 'Routines',
    explore: 'Explorateur',
    keys: 'Clés API',
    toggleTheme: 'Changer de thème',
  },
}
