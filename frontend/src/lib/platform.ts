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

type ModifierState = Pick<KeyboardEvent, 'metaKey' | 'ctrlKey'>

/** Command without Control on a Mac, Control without Meta elsewhere. */
export function isPrimaryModifier(e: ModifierState): boolean {
  return isMacPlatform() ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey
}

/**
 * The background of the cards in the transparent utility windows: translucent with a strong blur only
 * where the web view can blur the desktop behind the window (macOS). On Windows and Linux the blur sees
 * nothing but the page, and WebKitGTK without GPU compositing blends each repaint of a translucent pixel
 * over the last one, so text that changed stays faintly visible: there the cards are opaque.
 */
export function cardSurface(userAgent = typeof navigator !== 'undefined' ? navigator.userAgent : ''): string {
  return /Windows|Linux|X11/.test(userAgent) ? 'bg-background' : 'bg-background/85 backdrop-blur-xl'
}
