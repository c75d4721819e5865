// French texts of the sign-in area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  auth: {
    connectTitle: 'Connectez votre compte Orvik',
    signIn: 'Se connecter avec Orvik',
  },
}
