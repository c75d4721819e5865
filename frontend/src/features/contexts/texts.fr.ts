// French texts of the contexts manager: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  contexts: {
    attach: 'Joindre au chat',
    attached: 'Joint',
    manage: 'Gérer les contextes…',
    addFailed: 'Impossible d’ajouter {{name}}',
    outsideAllowed:
      'Impossible d’ajouter {{name}} : il est en dehors des dossiers autorisés. Ajoute son dossier dans Réglages → Sécurité, ou autorise l’accès complet aux fichiers.',
  },
}
