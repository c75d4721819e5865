// Numbers with their time units, as each language writes them.
import type { Locale } from './i18n'

const fixedFormats = new Map<string, Intl.NumberFormat>()

/** A number with exactly `digits` decimals as the language writes it ("5.0", "5,0"), without grouping. */
export function formatFixed(value: number, digits: number, locale: Locale): string {
  const key = `${locale}:${digits}`
  let format = fixedFormats.get(key)
  if (!format) {
    format = new Intl.NumberFormat(locale, { useGrouping: false, minimumFractionDigits: digits, maximumFractionDigits: digits })
    fixedFormats.set(key, format)
  }
  return format.format(value)
}

/** Seconds and minutes after a number, as the language writes them: "3.2s", "1m 5.0s"; "3,2 s", "1 min 5,0 s". */
export const durationUnits = (locale: Locale) => (locale === 'fr' ? { s: '\u00a0s', m: '\u00a0min ' } : { s: 's', m: 'm ' })
