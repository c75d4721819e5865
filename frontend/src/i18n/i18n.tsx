import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react'
import { useSettings, useSettingsFromOtherWindows } from '@/lib/settings'
import type { TextKey, Texts } from './texts'

export type Locale = 'en' | 'fr'
export type TextParams = Record<string, unknown>
export type { TextKey, Texts } from './texts'

type TextFile = Partial<Record<Locale, Record<string, unknown>>>

/** Each area's text files (texts.en.ts and texts.fr.ts beside its code), by path, loaded on demand. */
export const textFiles = import.meta.glob<TextFile>(['/src/i18n/texts.*.ts', '/src/features/*/texts.*.ts'])

/** One language's sections from all the files; a section named twice is a fault. */
export function joinTexts(files: Record<string, TextFile>, locale: Locale): Record<string, unknown> {
  const joined: Record<string, unknown> = {}
  for (const [path, file] of Object.entries(files).sort(([a], [b]) => a.localeCompare(b))) {
    for (const [section, texts] of Object.entries(file[locale] ?? {})) {
      if (Object.prototype.hasOwnProperty.call(joined, section)) throw new Error(`text section "${section}" is named twice (${path})`)
      joined[section] = texts
    }
  }
  return joined
}

/** The dictionaries loaded so far: a window loads only the language it shows. */
export const dictionaries: Partial<Record<Locale, Texts>> = {}
const loading: Partial<Record<Locale, Promise<Texts>>> = {}
const completing: Partial<Record<Locale, Promise<void>>> = {}
const loadedFiles: Partial<Record<Locale, Record<string, TextFile>>> = {}

// The text files the windows' start-up code names (set by the build); the others load right after.
declare const __WYK_START_TEXTS__: string[] | null
const startStems: ReadonlySet<string> | null = __WYK_START_TEXTS__ ? new Set(__WYK_START_TEXTS__) : null
const neededAtStart = (path: string) => startStems === null || startStems.has(path.replace(/\.\w+\.ts$/, ''))

let textsVersion = 0
const textListeners = new Set<() => void>()

async function addFiles(locale: Locale, paths: string[]): Promise<void> {
  const files = await Promise.all(paths.map((p) => textFiles[p]()))
  const all = (loadedFiles[locale] = { ...loadedFiles[locale], ...Object.fromEntries(paths.map((p, i) => [p, files[i]])) })
  dictionaries[locale] = joinTexts(all, locale) as unknown as Texts
}

/** Loads one language's start texts (once); resolves with its dictionary, which grows as the rest arrives. */
export function loadDictionary(locale: Locale): Promise<Texts> {
  const ready = dictionaries[locale]
  if (ready) return Promise.resolve(ready)
  loading[locale] ??= (async () => {
    const paths = Object.keys(textFiles).filter((p) => p.endsWith(`.${locale}.ts`))
    await addFiles(locale, paths.filter(neededAtStart))
    const rest = paths.filter((p) => !neededAtStart(p))
    completing[locale] = rest.length
      ? addFiles(locale, rest).then(() => {
          textsVersion += 1
          for (const listener of textListeners) listener()
        })
      : Promise.resolve()
    return dictionaries[locale]!
  })()
  return loading[locale].then(() => (dictionaries[locale] ??= joinTexts(loadedFiles[locale] ?? {}, locale) as unknown as Texts))
}

/** Resolves once every language asked for so far has all its texts (a lazily loaded page awaits it). */
export async function textsComplete(): Promise<void> {
  await Promise.all(Object.values(loading))
  await Promise.all(Object.values(completing))
}

/** A lazily loaded module, once the texts loading after the first paint are there too (for what it shows at once). */
export function withTexts<T>(load: Promise<T>): Promise<T> {
  return Promise.all([load, textsComplete()]).then(([module]) => module)
}

function subscribeTexts(listener: () => void): () => void {
  textListeners.add(listener)
  return () => textListeners.delete(listener)
}

const LAST_LOCALE = 'wyk.locale'

/** Before the first render: English (the fixed texts outside the provider) and the start language. */
export async function preloadTexts(): Promise<void> {
  await Promise.all([loadDictionary('en'), loadDictionary(startLocale())])
}

/** Every text of English and the start language, for a window that draws its texts after its first paint. */
export async function loadAllTexts(): Promise<void> {
  await preloadTexts()
  await textsComplete()
}

/** The language a window starts in: the one it showed last, else the browser's. */
export function startLocale(): Locale {
  let last: string | null = null
  try {
    last = localStorage.getItem(LAST_LOCALE)
  } catch {
    last = null
  }
  return resolveLocale(last)
}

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

/** A number as the language writes it ("23.5", "23,5"), without grouping (years, ports and counts read as typed). */
export function formatNumber(value: number, locale: Locale): string {
  return new Intl.NumberFormat(locale, { useGrouping: false }).format(value)
}

/** Replaces {{name}} placeholders in one left-to-right pass; unknown names stay as written. Given a locale,
 * numbers are written as that language writes them. */
export function fillPlaceholders(text: string, params?: TextParams, locale?: Locale): string {
  if (!params) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined
    if (value === undefined) return whole
    return locale && typeof value === 'number' && Number.isFinite(value) ? formatNumber(value, locale) : String(value)
  })
}

/** The text at a key in one language: with a numeric `count` that the language reads as singular ("1" in
 * English; "0" and "1" in French), the key's "_one" form when the dictionary has one. */
export function translate(dictionary: unknown, locale: Locale, key: string, params?: TextParams): string {
  const one = `${key}_one`
  const count = params?.count
  const text = typeof count === 'number' && new Intl.PluralRules(locale).select(count) === 'one' ? lookupText(dictionary, one) : one
  return fillPlaceholders(text === one ? lookupText(dictionary, key) : text, params, locale)
}

export interface I18nValue {
  locale: Locale
  t: (key: TextKey, params?: TextParams) => string
}

const defaultValue: I18nValue = { locale: 'en', t: (key) => key }
const I18nContext = createContext<I18nValue>(defaultValue)

export function I18nProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  const [, loaded] = useState(0)
  const dictionary = dictionaries[locale]
  useEffect(() => {
    if (!dictionaries[locale]) void loadDictionary(locale).then(() => loaded((n) => n + 1))
  }, [locale])
  // Until a newly chosen language has loaded, the one already shown stays.
  const shown = dictionary ? locale : (Object.keys(dictionaries) as Locale[])[0] ?? locale
  // the texts loaded after the first paint render again what used them
  const version = useSyncExternalStore(subscribeTexts, () => textsVersion)
  const value = useMemo<I18nValue>(() => {
    const texts = dictionaries[shown]
    return { locale: shown, t: (key, params) => (texts ? translate(texts, shown, key, params) : fillPlaceholders(key, params)) }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `dictionary` and `version` mark the loads
  }, [shown, dictionary, version])
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>
}

/** The locale from the settings object (the browser decides while they load). */
export function LanguageProvider({ children }: { children: ReactNode }) {
  const { data } = useSettings()
  useSettingsFromOtherWindows()
  const locale = data?.language === undefined ? startLocale() : resolveLocale(data.language)
  // before the children's effects: their requests to the backend name this language (lib/api.ts)
  useLayoutEffect(() => {
    document.documentElement.lang = locale
    try {
      localStorage.setItem(LAST_LOCALE, locale)
    } catch {
      // storage refused: the browser's language decides next time
    }
  }, [locale])
  return <I18nProvider locale={locale}>{children}</I18nProvider>
}

export function useI18n(): I18nValue {
  return useContext(I18nContext)
}

/** English texts for what shows outside the language provider (before the settings can be read). */
export const englishTexts: I18nValue = {
  locale: 'en',
  t: (key, params) => (dictionaries.en ? translate(dictionaries.en, 'en', key, params) : fillPlaceholders(key, params)),
}
