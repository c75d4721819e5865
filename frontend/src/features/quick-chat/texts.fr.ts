// French texts of the quick-chat bar: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  quickChat: {
    noteCreateFailed: 'Impossible de créer la note',
    commandFailed: 'La commande a échoué',
  },
}
