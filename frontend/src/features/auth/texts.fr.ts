// French texts of the sign-in area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  auth: {
    connectTitle: 'Connecte ton compte Orvik',
    signIn: 'Se connecter avec Orvik',
    browserOpening: 'Ton navigateur ouvre la page de connexion Orvik. Reviens ici une fois connecté.',
    browserFailed: "Le navigateur n'a pas pu s'ouvrir. Ouvre cette adresse dans ton navigateur pour te connecter :",
    signInFailed: "La connexion n'a pas abouti. Réessaie.",
    copyAddress: "Copier l'adresse",
    browserSlow: "Pas de fenêtre de navigateur ? Ouvrez cette adresse dans votre navigateur pour vous connecter :",
    retry: 'Réessayer',
    copied: 'Copié !',
    signOutFailed: "La déconnexion n'a pas abouti, rien n'a changé : {{error}}",
  },
  mfa: {
    title: 'Authentification à deux facteurs',
    prompt: "Saisis le code à 6 chiffres de ton application d'authentification",
    codeLabel: "Code d'authentification",
    verify: 'Vérifier',
    verifying: 'Vérification...',
    invalidCode: 'Code invalide. Réessaie.',
    failed: 'La vérification a échoué. Réessaie.',
  },
}
