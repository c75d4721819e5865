// French texts of the sign-in area: the same keys as texts.en.ts. The sign-in speaks to the user as "vous".
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  auth: {
    connectTitle: 'Connectez votre compte Orvik',
    signIn: 'Se connecter avec Orvik',
    browserOpening: 'Votre navigateur ouvre la page de connexion Orvik. Revenez ici une fois connecté.',
    browserFailed: "Le navigateur n'a pas pu s'ouvrir. Ouvrez cette adresse dans votre navigateur pour vous connecter :",
    signInFailed: "La connexion n'a pas abouti. Réessayez.",
    copyAddress: "Copier l'adresse",
    browserSlow: "Pas de fenêtre de navigateur ? Ouvrez cette adresse dans votre navigateur pour vous connecter :",
    retry: 'Réessayer',
    copied: 'Copié !',
    signOutFailed: "La déconnexion n'a pas abouti, rien n'a changé : {{error}}",
  },
  mfa: {
    title: 'Authentification à deux facteurs',
    prompt: "Saisissez le code à 6 chiffres de votre application d'authentification",
    codeLabel: "Code d'authentification",
    verify: 'Vérifier',
    verifying: 'Vérification...',
    invalidCode: 'Code invalide. Réessayez.',
    failed: 'La vérification a échoué. Réessayez.',
  },
}
