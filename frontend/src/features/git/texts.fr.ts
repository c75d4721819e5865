// French texts of the git panel: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  diff: {
    branchVs: 'vs {{base}} · {{count}} commits',
    branchVs_one: 'vs {{base}} · {{count}} commit',
    hiddenLines: '{{count}} lignes inchangées',
    hiddenLines_one: '{{count}} ligne inchangée',
    tooLarge: 'Ce fichier est trop volumineux pour afficher ses modifications.',
    commitPlaceholder: 'Message du commit…',
    generateMessage: 'Générer le message avec l’IA',
    commit: 'Commit',
    committed: 'Commit créé',
    willCommit: 'Ces fichiers seront inclus dans le commit :',
    untracked: 'nouveau, non suivi',
    confirmCommit: 'Valider {{count}} fichiers',
    confirmCommit_one: 'Valider {{count}} fichier',
    uncommitted: 'Non validés',
    clean: 'Arbre de travail propre — aucune modification.',
    noRepo: 'Aucun dépôt git trouvé pour cette conversation.',
    changes: 'Modifications',
    history: 'Historique',
    noCommits: 'Aucun commit pour le moment.',
  },
}
