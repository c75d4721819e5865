import { vi } from 'vitest'
import type { ShellEvent, ShellInterface } from '@/lib/shell'

type Handler = (e: ShellEvent) => void

/** A stand-in for the shell's injected script interface, with scripted command answers; like a default
 * build it offers no updater unless `plugins` names it. */
export function installFakeShell(
  answers: Record<string, (args?: Record<string, unknown>) => unknown> = {},
  label = 'main',
  plugins: readonly string[] = [],
) {
  const listeners = new Map<string, Set<Handler>>()
  const fire = (event: string, payload?: unknown) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload })
  }
  const shell: ShellInterface = {
    windowLabel: label,
    plugins: Object.freeze([...plugins]),
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      const answer = answers[cmd]
      if (!answer) throw `command ${cmd} not found`
      return answer(args)
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event)!.add(handler)
      return () => listeners.get(event)!.delete(handler)
    }),
    emit: vi.fn(async (event: string, payload?: unknown) => fire(event, payload)),
    emitTo: vi.fn(async () => {}),
  }
  window.__WYK__ = shell
  return { shell, fire, listeners }
}
