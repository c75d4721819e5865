// French texts of dictation and the microphone: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  voice: {
    hint: 'Entrée pour valider · Échap pour annuler',
    validate: 'Valider',
    cancel: 'Annuler',
    focusField: 'Cliquez dans un champ de texte, puis appuyez sur le raccourci de dictée.',
  },
  microphone: {
    noDevice: 'Aucun micro trouvé. Veuillez brancher un micro et réessayer.',
    permissionDenied:
      'Accès au micro refusé. Autorisez WYK à utiliser le micro et vérifiez que le serveur de son fonctionne, puis redémarrez l’application.',
    deviceInUse: 'Le micro est utilisé par une autre application. Veuillez la fermer et réessayer.',
    notSupported: 'Cette configuration du micro n’est pas prise en charge sur cet appareil.',
    unknown: 'Impossible d’accéder au micro.',
    noMediaDevices: 'API des périphériques multimédias indisponible',
    noMicrophone: 'Aucun micro trouvé sur cet appareil',
  },
  dictation: {
    unavailable: 'Dictée indisponible : compte Orvik non connecté.',
    closedBeforeStart: 'La connexion de dictée s’est fermée avant de démarrer.',
    closed: 'Dictée fermée (code={{code}})',
    closedWithReason: 'Dictée fermée (code={{code}} : {{reason}})',
    failed: 'La dictée a échoué',
  },
  taskStreams: {
    region: 'Tâches en arrière-plan',
    untitled: 'Tâche planifiée',
    running: 'En cours…',
    done: 'Terminée',
    failed: 'Échec',
    unknownError: 'Erreur inconnue',
    openConversation: 'Ouvrir la conversation',
    dismiss: 'Fermer',
  },
}
