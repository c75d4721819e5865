import { useEffect, useState } from 'react'

function navigatorPlatform(): string {
  return typeof navigator !== 'undefined' ? (navigator.platform ?? '') : ''
}

export function isMacPlatform(): boolean {
  return /mac|iphone|ipad|ipod/i.test(navigatorPlatform())
}

/** "⌘" on a Mac and "Ctrl" elsewhere; nothing on the first render. */
export function useModifierKeyLabel(): string | undefined {
  const [label, setLabel] = useState<string | undefined>(undefined)
  useEffect(() => {
    setLabel(isMacPlatform() ? '⌘' : 'Ctrl')
  }, [])
  return label
}

/** A shortcut of the primary modifier and one key as the platform writes it: "⌘K" on a Mac, "Ctrl K" elsewhere. */
export function modifierShortcut(symbol: string | undefined, key: string): string {
  if (!symbol) return key
  return symbol === '⌘' ? `⌘${key}` : `${symbol} ${key}`
}

type ModifierState = Pick<KeyboardEvent, 'metaKey' | 'ctrlKey'>

/** Command without Control on a Mac, Control without Meta elsewhere. */
export function isPrimaryModifier(e: ModifierState): boolean {
  return isMacPlatform() ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey
}
