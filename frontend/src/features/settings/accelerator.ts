// Turning a key press into an accelerator text the shell's shortcut commands take.
import { parseAccelerator } from '@/lib/acceleratorText'

/** Key values that name a key by themselves (besides letters, digits and F-keys). */
export const acceleratorKeyNames: Record<string, string> = {
  ' ': 'Space',
  Spacebar: 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Escape: 'Escape',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
}

/** Keys that only modify: pressing one alone keeps the recorder waiting. */
export const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper'])

/** The key name of a key value, or null for a key that cannot be part of an accelerator. */
export function acceleratorKeyName(key: string): string | null {
  if (/^[a-zA-Z]$/.test(key)) return key.toUpperCase()
  if (/^[0-9]$/.test(key)) return key
  if (/^F[0-9]{1,2}$/.test(key)) return key
  return acceleratorKeyNames[key] ?? null
}

export type AcceleratorKeyEvent = Pick<KeyboardEvent, 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'key'> & {
  getModifierState?: (key: string) => boolean
}

const isMacPlatform = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform ?? '')

/**
 * The accelerator for a key press, or null. Control is "CommandOrControl"; the Super (Windows) key is
 * "Super", except on macOS where Command is "CommandOrControl". AltGr is a character key, not Control+Alt.
 */
export function acceleratorFromKeyEvent(e: AcceleratorKeyEvent, mac = isMacPlatform): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null
  const altGr = e.getModifierState?.('AltGraph') === true
  const ctrl = e.ctrlKey && !altGr
  const alt = e.altKey && !altGr
  const mods: string[] = []
  if (ctrl || (mac && e.metaKey)) mods.push('CommandOrControl')
  if (!mac && e.metaKey) mods.push('Super')
  if (alt) mods.push('Alt')
  if (e.shiftKey) mods.push('Shift')
  const name = acceleratorKeyName(e.key)
  if (!name || mods.length === 0) return null
  return [...mods, name].join('+')
}

const keyOf = (key: string) => /^Key[A-Z]$/.test(key) ? key.slice(3) : /^Digit[0-9]$/.test(key) ? key.slice(5) : key.length === 1 ? key.toUpperCase() : key

/** Whether two accelerator texts name the same keys ("CmdOrCtrl+Shift+KeyJ" and "CommandOrControl+Shift+J" do). */
export function sameShortcut(a: string, b: string): boolean {
  if (a === b) return true
  const x = parseAccelerator(a, false)
  const y = parseAccelerator(b, false)
  if (!x || !y) return false
  return x.meta === y.meta && x.ctrl === y.ctrl && x.alt === y.alt && x.shift === y.shift && keyOf(x.key).toLowerCase() === keyOf(y.key).toLowerCase()
}
