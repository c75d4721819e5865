// French texts of the recurring tasks page: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  tasks: {
    title: 'Routines',
    newRoutine: 'Nouvelle routine',
    titlePlaceholder: 'Titre',
    descriptionPlaceholder: 'Description (ce qu’il faut faire)',
    recurrencePlaceholder: 'Récurrence : tous les jours à 09:00, en semaine à 14:00, toutes les 2 heures...',
    priority: 'Priorité :',
    cancel: 'Annuler',
    create: 'Créer',
    creating: 'Création...',
    created: 'Routine créée',
    createFailed: 'Échec de la création de la routine',
    emptyTitle: 'Aucune routine pour le moment',
    emptyDescription: 'Créez une tâche récurrente ou demandez à l’assistant d’en configurer une',
    pause: 'Mettre en pause',
    resume: 'Reprendre',
    paused: 'Routine en pause',
    resumed: 'Routine reprise',
    updateFailed: 'Échec de la mise à jour de la routine',
    delete: 'Supprimer',
    deleteConfirm: 'Supprimer cette routine ?',
    deleted: 'Routine supprimée',
    deleteFailed: 'Échec de la suppression de la routine',
    history: 'Historique des exécutions',
    noExecutions: 'Aucune exécution pour le moment.',
    priorities: { low: 'basse', medium: 'moyenne', high: 'haute' },
    statuses: { completed: 'terminée', failed: 'échouée', running: 'en cours' },
  },
}
