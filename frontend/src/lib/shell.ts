// The script interface that the desktop shell injects into every window's top frame.
import type { ShellCall } from './commands.gen'

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

export interface ShellInterface {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void>
  emit(event: string, payload?: unknown): Promise<void>
  emitTo(label: string, event: string, payload?: unknown): Promise<void>
  windowLabel: string
  /** The services the shell offers, e.g. "updater" (absent in a build without update settings). */
  plugins?: readonly string[]
}

declare global {
  interface Window {
    __WYK__?: ShellInterface
  }
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__WYK__ != null
}

/** The shell's script interface; only call behind `isDesktopShell`. */
export function shell(): ShellInterface {
  const s = typeof window !== 'undefined' ? window.__WYK__ : undefined
  if (!s) throw new Error('not running in the desktop shell')
  return s
}

/**
 * Calls a command of the shell. Its name and arguments are checked against the commands' declarations
 * (`commands.gen.ts`, written from the shell's); `T` is the answer's type.
 */
export function invoke<T = unknown>(...[cmd, args]: ShellCall): Promise<T> {
  try {
    return shell().invoke(cmd, args) as Promise<T>
  } catch (err) {
    return Promise.reject(err)
  }
}

/** Listens to a shell event; outside the shell answers a function that does nothing. */
export async function listenShell<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  if (!isDesktopShell()) return () => {}
  return shell().listen(event, (e) => cb(e.payload as T))
}

/** Emits to every window; does nothing outside the shell and never fails. */
export async function emitShell(event: string, payload?: unknown): Promise<void> {
  if (!isDesktopShell()) return
  try {
    await shell().emit(event, payload)
  } catch {
    // emitting never fails for the caller
  }
}

/** A text describing a rejection of the shell (its error text, or the error's message). */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  try {
    return JSON.stringify(err) ?? String(err)
  } catch {
    return String(err)
  }
}

/**
 * The background of the cards in the transparent utility windows: translucent with a strong blur only
 * where the web view can blur the desktop behind the window (macOS). On Windows and Linux the blur sees
 * nothing but the page, and WebKitGTK without GPU compositing blends each repaint of a translucent pixel
 * over the last one, so text that changed stays faintly visible: there the cards are opaque.
 */
export function cardSurface(userAgent = currentUserAgent()): string {
  return opaqueUtilityWindows(userAgent) ? 'bg-background' : 'bg-background/85 backdrop-blur-xl'
}

/** The quick-chat bar's surface: opaque where the cards are, for the same reason. */
export function barSurface(userAgent = currentUserAgent()): string {
  return opaqueUtilityWindows(userAgent) ? 'bg-background' : 'bg-background/95'
}

function currentUserAgent(): string {
  return typeof navigator !== 'undefined' ? navigator.userAgent : ''
}

const opaqueUtilityWindows = (userAgent: string) => /Windows|Linux|X11/.test(userAgent)
