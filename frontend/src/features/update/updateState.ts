// The update banner's state machine.
export type BannerState =
  | { status: 'idle' }
  | { status: 'available'; version: string }
  | { status: 'downloading'; percent: number }
  | { status: 'ready'; version: string }
  | { status: 'error'; message: string }
  | { status: 'restarting' }

export type BannerEvent =
  | { type: 'available'; version: string }
  | { type: 'progress'; percent: number }
  | { type: 'downloaded'; version: string }
  | { type: 'not-available' }
  | { type: 'error'; message: string }
  | { type: 'download' }
  | { type: 'restart' }
  | { type: 'restart-failed'; message: string }

export function bannerReducer(state: BannerState, e: BannerEvent): BannerState {
  switch (e.type) {
    case 'available':
      return { status: 'available', version: e.version }
    case 'progress':
      return { status: 'downloading', percent: e.percent }
    case 'downloaded':
      return { status: 'ready', version: e.version }
    case 'not-available':
      return state.status === 'error' ? { status: 'idle' } : state
    case 'error':
      return state.status === 'restarting' ? state : { status: 'error', message: e.message }
    case 'download':
      return { status: 'downloading', percent: 0 }
    case 'restart':
      return { status: 'restarting' }
    case 'restart-failed':
      return { status: 'error', message: e.message }
  }
}

export const CHECK_EVERY_MS = 30 * 60_000
export const RECHECK_AFTER_MS = 5 * 60_000
export const MAX_FOCUS_FAILURES = 2
export const RESTART_TIMEOUT_MS = 15_000
export const INSTALL_PAUSE_MS = 600

/** Whether a focus or visibility return should check again. */
export function shouldRecheck(now: number, lastCheck: number, failures: number): boolean {
  return failures < MAX_FOCUS_FAILURES && now - lastCheck > RECHECK_AFTER_MS
}
