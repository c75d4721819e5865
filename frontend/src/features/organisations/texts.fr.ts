// French texts of the organisations area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  profile: {
    workspace: 'Espace de travail',
    personal: 'Personnel',
    user: 'Utilisateur',
    createOrganisation: 'Créer une organisation',
    settings: 'Paramètres',
    signOut: 'Déconnexion',
    orgSwitched: 'Organisation changée',
    orgSwitchError: "Échec du changement d'organisation",
    orgCreated: 'Organisation créée',
    orgCreateError: "Échec de la création d'organisation",
    orgNamePlaceholder: "Nom de l'organisation",
    stopSpeaking: 'Arrêter la lecture',
    theme: 'Thème',
    themes: {
      light: 'Clair',
      dark: 'Sombre',
      system: 'Système',
    },
    languageAuto: 'Auto',
    collapseMenu: 'Replier le menu',
    openMenu: 'Ouvrir le menu',
  },
}
