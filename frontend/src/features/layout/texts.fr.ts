// French texts of the layout area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  sidebar: {
    assistant: 'Assistant',
    docs: 'Docs',
    recap: 'Récap',
    skills: 'Compétences',
    contexts: 'Contextes',
    deleteAllHistory: "Supprimer tout l'historique",
    deleteConversationTitle: 'Supprimer la conversation ?',
    deleteConversationMessage: 'Cette action est irréversible.',
    noConversations: 'Aucune conversation',
    deleteAllConfirmTitle: "Supprimer tout l'historique ?",
    deleteAllConfirmMessage: 'Cette action est irréversible. Toutes les conversations seront définitivement supprimées.',
    deleteAll: 'Supprimer tout',
    rename: 'Renommer',
    search: 'Rechercher',
    pinned: 'Épinglées',
    today: "Aujourd'hui",
    yesterday: 'Hier',
    last7Days: '7 derniers jours',
    older: 'Plus anciennes',
    archive: 'Archive',
    pin: 'Épingler',
    unpin: 'Désépingler',
    markDone: 'Marquer comme terminée',
    restore: 'Restaurer',
    newFolder: 'Nouveau dossier…',
    moveToProject: 'Déplacer vers un projet…',
    removeFromProject: 'Retirer du projet',
    settle: 'Terminer',
    working: 'En cours',
    messagesShort: '{{count}} msgs',
    newChatShort: 'Nouveau chat',
  },
}
