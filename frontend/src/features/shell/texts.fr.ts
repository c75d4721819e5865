// French texts of the shell area: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  appShell: {
    authExpired: 'Votre session a expiré. Veuillez vous reconnecter pour continuer.',
    reconnect: 'Se reconnecter',
    signOutSwitch: 'Se déconnecter & changer de compte',
    wsDisconnected: 'WebSocket déconnecté',
  },
}
