// French texts of the sign-in area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  auth: {
    connectTitle: 'Connectez votre compte Orvik',
    signIn: 'Se connecter avec Orvik',
    browserOpening: 'Ton navigateur ouvre la page de connexion Orvik. Reviens ici une fois connecté.',
    browserFailed: "Le navigateur n'a pas pu s'ouvrir. Ouvre cette adresse dans ton navigateur pour te connecter :",
    copyAddress: "Copier l'adresse",
    copied: 'Copié !',
  },
  mfa: {
    title: 'Authentification à deux facteurs',
    prompt: "Saisissez le code à 6 chiffres de votre application d'authentification",
    codeLabel: "Code d'authentification",
    verify: 'Vérifier',
    verifying: 'Vérification...',
    invalidCode: 'Code invalide. Veuillez réessayer.',
    failed: 'La vérification a échoué. Veuillez réessayer.',
  },
}
