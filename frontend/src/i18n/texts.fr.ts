// French texts of the shared words: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  common: {
    cancel: 'Annuler',
    saving: 'Enregistrement...',
    delete: 'Supprimer',
    confirm: 'Confirmer',
    close: 'Fermer',
    refresh: 'Rafraîchir',
    loading: 'Chargement...',
    send: 'Envoyer',
    noKey: 'Pas de clé',
    back: 'Retour',
    loadingLabel: 'Chargement',
  },
}
