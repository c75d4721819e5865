// French texts of the skills list and editor: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  skills: {
    newSkill: 'Nouvelle compétence',
    noSkills: 'Aucune compétence pour le moment',
    noSkillsDescription:
      'WYK enregistre ici les solutions à mesure qu’il apprend. Tu peux aussi en ajouter une toi-même.',
    searchPlaceholder: 'Rechercher des compétences…',
    noMatching: 'Aucune compétence correspondante',
    noMatchingDescription: 'Essaie une autre recherche.',
    clearSearch: 'Effacer la recherche',
    used: 'Utilisée',
    skillDeleted: 'Compétence supprimée',
    skillDeleteError: 'Échec de la suppression de la compétence',
    problem: 'Problème',
    solution: 'Solution',
    deleteConfirm: 'Supprimer ?',
    deleting: 'Suppression...',
    editSkill: 'Modifier la compétence',
    skillId: 'ID de la compétence',
    skillIdHint: 'minuscules, tirets autorisés',
    titleLabel: 'Titre',
    category: 'Catégorie',
    icon: 'Icône',
    iconHint: 'emoji',
    tags: 'Étiquettes',
    saveChanges: 'Enregistrer les modifications',
    createSkill: 'Créer la compétence',
    skillUpdated: 'Compétence mise à jour',
    skillUpdateError: 'Échec de la mise à jour de la compétence',
    skillIdRequired: "L'ID de la compétence est obligatoire",
    skillCreated: 'Compétence créée',
    skillCreateError: 'Échec de la création de la compétence',
  },
}
