// French texts of the contexts manager's attach button: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  contexts: {
    attach: 'Joindre au chat',
    attached: 'Joint',
    manage: 'Gérer les contextes…',
  },
}
