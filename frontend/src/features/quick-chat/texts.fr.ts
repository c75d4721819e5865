// French texts of the quick-chat bar: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  quickChat: {
    noteCreateFailed: 'Impossible de créer la note',
    commandFailed: 'La commande a échoué',
    askPlaceholder: 'Demandez ce que vous voulez à WYK…',
    stop: 'Arrêter',
    sending: 'Envoi…',
    newMessages: 'Nouveaux messages',
    hintReply: '↵ pour envoyer',
    hintReplyLoading: '↵ pour envoyer · ⎋ pour arrêter',
    hintDocs: '↵ pour discuter · ↑↓ pour naviguer',
    recent: 'Récents',
    try: 'Essayez',
    untitledChat: 'Discussion sans titre',
    docs: 'Documents',
    localFiles: 'Fichiers sur ce Mac',
    searching: 'Recherche…',
    noResults: 'Aucun document ne correspond. Appuyez sur Entrée pour envoyer.',
    noteTitle: 'Titre',
    notePlaceholder: 'Écrivez votre note — elle s’enregistre toute seule. Échap pour fermer.',
    noteSaving: 'Enregistrement',
    noteSaved: 'Enregistrée',
    untitledNote: 'Sans titre',
    screenshotFailed: 'La capture d’écran a échoué',
    openingDoc: 'Ouverture de « {{title}} » dans WYK',
    starters: {
      summarizeDayLabel: 'Résume ce sur quoi j’ai travaillé aujourd’hui',
      summarizeDayPrompt: 'Résume ce sur quoi j’ai travaillé aujourd’hui.',
      draftStandupLabel: 'Rédige un point d’équipe',
      draftStandupPrompt: 'Rédige un court point d’équipe à partir de mon activité récente.',
      newChatLabel: 'Nouvelle discussion',
    },
    ago: {
      now: 'à l’instant',
      minutes: 'il y a {{count}} min',
      hours: 'il y a {{count}} h',
      days: 'il y a {{count}} j',
      weeks: 'il y a {{count}} sem.',
      months: 'il y a {{count}} mois',
    },
  },
}
