// The shared words of the kit's own texts. Outside the language provider (a guard or a boundary drawn
// before the settings are read) they come in the language the window showed last, else in English.
import { dictionaries, fillPlaceholders, lookupText, startLocale, useI18n, type TextKey, type TextParams } from '@/i18n/i18n'

export function useCommonText(): (key: TextKey, params?: TextParams) => string {
  const { t } = useI18n()
  return (key, params) => {
    const text = t(key, params)
    if (text !== key) return text
    for (const dictionary of [dictionaries[startLocale()], dictionaries.en]) {
      const found = dictionary ? lookupText(dictionary, key) : key
      if (found !== key) return fillPlaceholders(found, params)
    }
    return key
  }
}
