// French texts of the chat area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  engine: {
    connectionLost: 'Connexion perdue — veuillez renvoyer votre message',
    failed: 'Une erreur est survenue : {{error}}',
  },
  approvals: {
    notConnected: 'Non connecté — réessayez.',
    decisionLost: "Votre décision n'a pas atteint l'agent — elle a peut-être expiré.",
    expired: "Cette approbation de plan a expiré — l'agent a cessé d'attendre.",
  },
  revert: {
    title: 'Revenir à avant ce message ?',
    description: "L'espace de travail revient à l'instantané pris avant ce message.",
    confirm: 'Revenir',
    cancel: 'Annuler',
    done: 'Retour à avant ce message effectué.',
    failed: 'Échec du retour : {{error}}',
  },
  page: {
    placeholder: "Écrire à l'agent…",
    send: 'Envoyer',
    stop: 'Arrêter',
    queued: '{{count}} en attente',
    edit: 'Modifier',
    regenerate: 'Régénérer',
    revert: 'Revenir',
    save: 'Envoyer',
    cancel: 'Annuler',
    empty: 'Commencer une conversation',
    loading: 'Chargement…',
    loadFailed: "Cette conversation n'a pas pu être chargée.",
    retry: 'Réessayer',
    you: 'Vous',
    agent: 'Agent',
    newChat: 'Nouvelle conversation',
    newMessages: 'Nouveaux messages',
  },
  references: {
    openPath: 'Ouvrir {{path}}',
  },
  conversations: {
    removedAfterLoadFailure: 'Cette conversation n’a pas pu être chargée et a été retirée.',
    loadFailed: 'Échec du chargement des messages de la conversation.',
    loadCorrupted: 'Échec du chargement des messages. Les données de la conversation sont peut-être corrompues.',
    loadFailedRetry: 'Cette conversation n’a pas pu être chargée.',
    retry: 'Réessayer',
    updateFailed: 'Échec de la mise à jour de la conversation.',
    deleteFailed: 'Échec de la suppression de la conversation.',
    deleteAllFailed: 'Échec de la suppression des conversations. Elles ont été restaurées.',
  },
  working: {
    subtitle: "{{active}} en cours · {{approvals}} en attente d'approbation",
  },
  reasoning: {
    tooltip: 'Profondeur de réflexion',
    auto: 'Réflexion auto',
    low: 'Légère',
    medium: 'Moyenne',
    high: 'Approfondie',
  },
  chatType: {
    auto: 'Auto',
    code: 'Code',
    docs: 'Documents',
    general: 'Chat',
    tooltip: 'Type de conversation',
  },
  diff: {
    branchVs: 'vs {{base}} · {{count}} commits',
    hiddenLines: '{{count}} lignes inchangées',
  },
  chat: {
    thoughtFor: 'Réflexion pendant {{count}} s',
    thinking: 'Réflexion…',
    thinkingAside: 'Raisonnement',
    docsTotalFiles: '{{count}} fichier(s)',
    compacted: 'Conversation compactée — {{count}} messages résumés',
  },
  welcome: {
    greeting: {
      morning: 'Bonne matinée',
      afternoon: 'Bon après-midi',
      evening: 'Bonne soirée',
      night: 'Bonne nuit',
    },
    playfulSubtitle: {
      morning: {
        '1': 'Prêt à conquérir la journée ?',
        '2': 'Un café et on commence ?',
        '3': 'Quelle sera votre première victoire aujourd\'hui ?',
      },
      afternoon: {
        '1': 'Comment se passe votre journée ?',
        '2': 'Continuons sur cette lancée',
        '3': 'Déjà à mi-chemin !',
      },
      evening: {
        '1': 'Finissons en beauté',
        '2': 'Encore quelques tâches ?',
        '3': 'Presque au bout !',
      },
      night: {
        '1': 'Travailleur nocturne ?',
        '2': 'Pensez à vous reposer',
        '3': 'Il est tard, mais vous êtes là',
      },
    },
  },
}
