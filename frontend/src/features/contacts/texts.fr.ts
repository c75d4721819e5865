// French texts of the contacts page: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  contacts: {
    partial: 'Seuls les {{shown}} premiers contacts sur {{total}} sont affichés : fais une recherche pour trouver les autres.',
  },
}
