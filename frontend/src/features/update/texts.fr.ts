// French texts of the update banner: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  update: {
    banner: "Mise à jour de l'application",
    available: 'Orvik {{version}} est disponible.',
    download: 'Télécharger',
    downloading: 'Téléchargement de la mise à jour... {{percent}} %',
    ready: 'Orvik {{version}} est prêt à être installé.',
    restartAndUpdate: 'Redémarrer et mettre à jour',
    restarting: 'Redémarrage...',
    failed: 'Échec de la mise à jour : {{message}}',
    retry: 'Réessayer',
    later: 'Plus tard',
    restartTimedOut: "Le redémarrage a pris trop de temps — quittez l'application et rouvrez-la",
    relaunchFailed: 'Échec du redémarrage',
  },
}
