// French texts of the settings area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  settings: {
    language: 'Langue',
    languageDescription: "Choisir la langue de l'interface",
    languageSystem: 'Système (auto-détection)',
    languageEn: 'Anglais',
    languageFr: 'Français',
    profileSectionTitle: 'Profil',
    profilePageDescription: 'Gérez vos informations personnelles et vos préférences.',
    profileImage: 'Photo de profil',
    profileImageDescription: 'Téléversez une photo de profil.',
    firstName: 'Prénom',
    firstNameDescription: 'Votre prénom',
    lastName: 'Nom',
    lastNameDescription: 'Votre nom de famille',
    emailDescription: 'Votre adresse e-mail est gérée par votre compte Orvik.',
    preferencesSectionTitle: 'Préférences',
    profileUpdated: 'Profil mis à jour',
    profileUpdateError: 'Échec de la mise à jour du profil',
    profileImageUpdating: 'Mise à jour de la photo de profil...',
    profileImageUpdated: 'Photo de profil mise à jour',
    profileImageUpdateError: 'Échec de la mise à jour de la photo de profil',
    profileImageRemoving: 'Suppression de la photo de profil...',
    profileImageRemoved: 'Photo de profil supprimée',
    profileImageRemoveError: 'Échec de la suppression de la photo de profil',
  },
  onboarding: {
    discoveryNarrationName: "Je vois que tu t'appelles {{name}}",
    discoveryNarrationMachine: 'Tu es sur {{machine}} avec {{os}}',
    discoveryNarrationTools: "J'ai trouvé {{count}} outils de développement",
    discoveryNarrationProjects: 'Je vois {{count}} projets sur ta machine',
    discoveryNarrationApps: 'Tu as {{count}} applications installées',
    discoveryNarrationBookmarks: "J'ai indexé {{count}} favoris",
    discoveryNarrationHistory: "J'ai repéré {{count}} sites récents dans ton historique",
  },
}
