// French texts of the chat cards: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  chatCards: {
    chat: 'Discussion',
    running: 'en cours',
    finished: 'terminée',
    generating: 'en préparation',
    streaming: 'en réponse',
    stop: 'Arrêter',
    openInApp: 'Ouvrir dans WYK',
    open: 'Ouvrir',
    collapse: 'Réduire',
    closeCard: 'Fermer cette carte',
    loading: 'Chargement de la discussion…',
    waiting: 'En attente de la première réponse…',
    empty: 'Pas encore de messages.',
    noRunning: 'Aucune discussion en cours',
    closeAll: 'Tout fermer',
  },
}
