import { createContext, useContext, useEffect, useMemo, type ReactNode } from 'react'
import { useSettings } from '@/lib/settings'
import type { TextKey, Texts } from './texts'

export type Locale = 'en' | 'fr'
export type TextParams = Record<string, unknown>
export type { TextKey, Texts } from './texts'

/** Each area's text files (texts.en.ts and texts.fr.ts beside its code), by path. */
export const textFiles = import.meta.glob<Partial<Record<Locale, Record<string, unknown>>>>(
  ['/src/i18n/texts.*.ts', '/src/features/*/texts.*.ts'],
  { eager: true },
)

/** One language's sections from all the files; a section named twice is a fault. */
export function joinTexts(files: typeof textFiles, locale: Locale): Record<string, unknown> {
  const joined: Record<string, unknown> = {}
  for (const [path, file] of Object.entries(files).sort(([a], [b]) => a.localeCompare(b))) {
    for (const [section, texts] of Object.entries(file[locale] ?? {})) {
      if (Object.prototype.hasOwnProperty.call(joined, section)) throw new Error(`text section "${section}" is named twice (${path})`)
      joined[section] = texts
    }
  }
  return joined
}

export const dictionaries = {
  en: joinTexts(textFiles, 'en') as unknown as Texts,
  fr: joinTexts(textFiles, 'fr') as unknown as Texts,
} satisfies Record<Locale, Texts>

/** "en" or "fr" exactly; anything else follows the browser's language. */
export function resolveLocale(language: unknown): Locale {
  if (language === 'en' || language === 'fr') return language
  const browser = typeof navigator !== 'undefined' ? navigator.language ?? '' : ''
  return browser.toLowerCase().startsWith('fr') ? 'fr' : 'en'
}

/** The text at a dotted key, or the key itself when it names no text. */
export function lookupText(dictionary: unknown, key: string): string {
  let current: unknown = dictionary
  for (const name of key.split('.')) {
    if (current == null || typeof current !== 'object') return key
    current = Object.prototype.hasOwnProperty.call(current, name)
      ? (current as Record<string, unknown>)[name]
      : undefined
  }
  return typeof current === 'string' ? current : key
}

const PLACEHOLDER = /\{\{(\w+)\}\}/g

/** Replaces {{name}} placeholders in one left-to-right pass; unknown names stay as written. */
export function fillPlaceholders(text: string, params?: TextParams): string {
  if (!params) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined
    return value === undefined ? whole : String(value)
  })
}

export interface I18nValue {
  locale: Locale
  t: (key: TextKey, params?: TextParams) => string
}

const defaultValue: I18nValue = { locale: 'en', t: (key) => key }
const I18nContext = createContext<I18nValue>(defaultValue)

export function I18nProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  const value = useMemo<I18nValue>(() => {
    const dictionary = dictionaries[locale] ?? dictionaries.en
    return { locale, t: (key, params) => fillPlaceholders(lookupText(dictionary, key), params) }
  }, [locale])
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>
}

/** The locale from the settings object (the browser decides while they load). */
export function LanguageProvider({ children }: { children: ReactNode }) {
  const { data } = useSettings()
  const locale = resolveLocale(data?.language)
  useEffect(() => {
    document.documentElement.lang = locale
  }, [locale])
  return <I18nProvider locale={locale}>{children}</I18nProvider>
}

export function useI18n(): I18nValue {
  return useContext(I18nContext)
}

/** English texts for what shows outside the language provider (before the settings can be read). */
export const englishTexts: I18nValue = {
  locale: 'en',
  t: (key, params) => fillPlaceholders(lookupText(dictionaries.en, key), params),
}
