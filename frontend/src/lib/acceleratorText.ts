// Accelerator texts in the shell's notation ("CommandOrControl+Shift+Space"): parse, match, format.
import { englishTexts, type I18nValue } from '@/i18n/i18n'

type Translate = I18nValue['t']

export interface ParsedAccelerator {
  meta: boolean
  ctrl: boolean
  alt: boolean
  shift: boolean
  key: string
}

const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform ?? '')

type Flag = 'meta' | 'ctrl' | 'alt' | 'shift'

function modifierFlag(word: string, mac: boolean): Flag | null {
  switch (word) {
    case 'shift':
      return 'shift'
    case 'alt':
    case 'option':
      return 'alt'
    case 'cmd':
    case 'command':
    case 'super':
    case 'meta':
      return 'meta'
    case 'ctrl':
    case 'control':
      return 'ctrl'
    case 'cmdorctrl':
    case 'commandorcontrol':
      return mac ? 'meta' : 'ctrl'
    default:
      return null
  }
}

export function parseAccelerator(text: string, mac = isMac): ParsedAccelerator | null {
  const parts = text
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '')
  if (parts.length === 0) return null
  const parsed: ParsedAccelerator = { meta: false, ctrl: false, alt: false, shift: false, key: '' }
  for (const part of parts) {
    const flag = modifierFlag(part.toLowerCase(), mac)
    if (flag) {
      parsed[flag] = true
    } else {
      if (parsed.key !== '') return null
      parsed.key = part
    }
  }
  return parsed.key === '' ? null : parsed
}

/** The key code of a key: a letter gives "Key" + upper case, a digit "Digit" + digit. */
export function keyCodeOf(key: string): string {
  if (/^[a-zA-Z]$/.test(key)) return `Key${key.toUpperCase()}`
  if (/^[0-9]$/.test(key)) return `Digit${key}`
  return key
}

type KeyState = Pick<KeyboardEvent, 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'code'>

export function matchesAccelerator(e: KeyState, text: string, mac = isMac): boolean {
  const parsed = parseAccelerator(text, mac)
  if (!parsed) return false
  if (e.metaKey !== parsed.meta || e.ctrlKey !== parsed.ctrl || e.altKey !== parsed.alt || e.shiftKey !== parsed.shift) {
    return false
  }
  return e.code === keyCodeOf(parsed.key)
}

function displayLabel(part: string, mac: boolean, t: Translate): string {
  switch (part) {
    case 'CommandOrControl':
    case 'CmdOrCtrl':
      return mac ? '⌘' : 'Ctrl'
    case 'Command':
      return '⌘'
    case 'Super':
    case 'Meta':
      return mac ? '⌘' : 'Super'
    case 'Control':
      return 'Ctrl'
    case 'Alt':
    case 'Option':
      return mac ? '⌥' : 'Alt'
    case 'Shift':
      return mac ? '⇧' : t('keys.shift')
    case 'Space':
      return t('keys.space')
  }
  const letter = /^Key([A-Z])$/.exec(part)
  if (letter) return letter[1]
  const digit = /^Digit([0-9])$/.exec(part)
  if (digit) return digit[1]
  return part
}

/** `t` names the keys that have a name in the interface language. */
export function formatAccelerator(text: string, mac = isMac, t: Translate = englishTexts.t): string {
  return text
    .split('+')
    .map((p) => displayLabel(p, mac, t))
    .join(mac ? '' : '+')
}

export function acceleratorParts(text: string, mac = isMac, t: Translate = englishTexts.t): string[] {
  return text
    .split('+')
    .map((p) => displayLabel(p, mac, t))
    .filter((p) => p !== '')
}
