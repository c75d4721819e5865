// French texts of the backend health area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  health: {
    reconnecting: 'Reconnexion…',
    reconnectingDetail: 'Reconnexion — {{detail}}',
    exportIdle: 'Exporter les diagnostics',
    exportWorking: 'Export en cours…',
    exportDone: 'Exporté ✓',
    exportError: "Échec de l'export — réessayer",
    savedTo: 'Enregistré dans {{path}}',
    startFailed: "Le service n'a pas pu démarrer. Redémarrez l'application.",
    retry: 'Réessayer',
    signOut: 'Se déconnecter',
    tokenUnreadable: 'Impossible de lire le jeton du backend : {{error}}',
    cycleRestarted: 'backend redémarré {{count}}×',
    cycleTimeout: 'délai dépassé pour le backend ({{seconds}} s, {{count}}×)',
    cycleHttp: 'backend HTTP {{status}} ({{count}}×)',
    cycleUnreachable: 'impossible de joindre 127.0.0.1 ({{count}}×)',
  },
}
