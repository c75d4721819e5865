// French texts of the knowledge area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  docs: {
    globalShortcut: 'Raccourci global : {{combo}}',
    elsewhereNoMatches: 'Ailleurs sur votre ordinateur — aucun résultat pour « {{query}} »',
    elsewhereCount: 'Ailleurs sur votre ordinateur ({{count}})',
    progress: {
      failed: '{{count}} échec(s)',
    },
    results: {
      searching: 'Recherche… ({{done}}/{{total}} sources)',
      noResults: 'Aucun résultat pour « {{query}} »',
      count: 'Résultats ({{count}})',
      showAll: 'Afficher les {{count}}',
    },
    completion: {
      doneWith: 'Indexation terminée — {{summary}}',
      indexed: '{{count}} indexé(s)',
      described: '{{count}} décrit(s)',
      failed: '{{count}} échec(s)',
    },
  },
}
