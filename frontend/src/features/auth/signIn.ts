// The browser sign-in with the maker's account: inside the desktop shell through the system browser and
// the wyk deep link (with a status poll as a second road), in a plain browser through a popup window.
import { useEffect, useMemo, useRef } from 'react'
import { backendBaseUrl, detailText } from '@/lib/api'
import { shellEvents } from '@/lib/appEvents'
import { invoke, isDesktopShell } from '@/lib/shell'

export interface SignInOptions {
  /** Backend path of the authorisation start ("/api/orvik/authorize"). */
  path: string
  /** Popup window name. */
  name: string
  /** Type of the completion message the popup posts. */
  messageType: string
  onComplete: () => void
  /** The attempt failed; `message` is the backend's reason when it refused the start. */
  onError?: (message?: string) => void
  /** Registers a completion callback with the desktop bridge. */
  bridgeCallback?: (cb: () => void) => unknown
  /** Told once the sign-in page was handed to the browser (`opened`), or could not be: `url` is then the
   * address for the user to open themselves. */
  onOpening?: (url: string, opened: boolean) => void
}

type Unlisten = () => void

export interface SignInDeps {
  isDesktop: () => boolean
  baseUrl: () => string
  fetch: (url: string, init?: RequestInit) => Promise<Response>
  openExternal: (url: string) => Promise<unknown>
  listenDeepLink: (cb: (payload: unknown) => void) => Promise<Unlisten>
  openPopup: (url: string, name: string, features: string) => Window | null
  host: Pick<Window, 'addEventListener' | 'removeEventListener' | 'screenX' | 'screenY' | 'outerWidth' | 'outerHeight'>
}

export const STATUS_POLL_MS = 3_000
export const POLL_LIMIT_MS = 300_000
export const POPUP_WIDTH = 500
export const POPUP_HEIGHT = 700
export const POPUP_CHECK_MS = 500
export const POPUP_GRACE_MS = 300

export function defaultSignInDeps(): SignInDeps {
  return {
    isDesktop: isDesktopShell,
    baseUrl: backendBaseUrl,
    fetch: (url, init) => fetch(url, init),
    openExternal: (url) => invoke('plugin:shell|open', { path: url }),
    listenDeepLink: (cb) => shellEvents.onDeepLinkAuthCallback(cb),
    openPopup: (url, name, features) => window.open(url, name, features),
    host: window,
  }
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin
  } catch {
    return null
  }
}

/** The reason a refused start gives, if any. */
function refusal(body: { error?: unknown; detail?: unknown } | null): string | null {
  if (!body) return null
  return detailText(body.detail) ?? (typeof body.error === 'string' && body.error.trim() !== '' ? body.error : null)
}

/** One sign-in attempt at a time; the first completion signal wins and `onComplete` runs once. */
export class CloudSignIn {
  private finished = false
  private timer: ReturnType<typeof setInterval> | null = null
  private unlisten: Unlisten | null = null
  private listenSeq = 0
  private popup: Window | null = null
  private removeMessage: Unlisten | null = null

  constructor(
    private readonly options: () => SignInOptions,
    private readonly deps: SignInDeps,
  ) {}

  async open(): Promise<void> {
    if (this.deps.isDesktop()) await this.openDesktop()
    else this.openPopup()
  }

  dispose(): void {
    this.stopTimer()
    this.removeListener()
    this.removeMessage?.()
    this.removeMessage = null
  }

  private stopTimer() {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
  }

  private removeListener() {
    this.listenSeq++
    this.unlisten?.()
    this.unlisten = null
  }

  private complete() {
    if (this.finished) return
    this.finished = true
    this.stopTimer()
    this.removeListener()
    this.options().onComplete()
  }

  // ---- inside the desktop shell ------------------------------------------------------------------------

  private async openDesktop() {
    this.finished = false
    this.stopTimer()
    this.removeListener()
    const { path, bridgeCallback } = this.options()
    const base = this.deps.baseUrl()
    const start = base + path
    let target = start
    let opened = true
    try {
      const res = await this.deps.fetch(start, { headers: { Accept: 'application/json' } })
      const body = (await res.json()) as { url?: unknown; error?: unknown; detail?: unknown } | null
      if (!body || body.error || typeof body.url !== 'string' || body.url === '') {
        this.options().onError?.(refusal(body) ?? undefined)
        return
      }
      target = body.url
      await this.deps.openExternal(body.url)
    } catch {
      // the start address itself, which sends the browser on; when no browser opens, the page's own address
      // is the one to copy
      opened = await this.deps.openExternal(start).then(
        () => true,
        () => false,
      )
    }
    this.options().onOpening?.(target, opened)

    const seq = this.listenSeq
    this.deps
      .listenDeepLink((payload) => void this.onDeepLink(payload))
      .then(
        (unlisten) => {
          if (seq !== this.listenSeq || this.finished) unlisten()
          else this.unlisten = unlisten
        },
        () => {},
      )

    const startedAt = Date.now()
    this.timer = setInterval(() => void this.pollStatus(startedAt), STATUS_POLL_MS)
    bridgeCallback?.(() => this.complete())
  }

  private async onDeepLink(payload: unknown) {
    if (this.finished) return
    try {
      console.info('[WYK][oauth] deep-link received, forwarding to backend')
      const params = new URL(String(payload)).searchParams
      params.set('format', 'json')
      const res = await this.deps.fetch(`${this.deps.baseUrl()}/api/orvik/callback?${params.toString()}`)
      let body: { success?: unknown } = {}
      try {
        body = ((await res.json()) as { success?: unknown } | null) ?? {}
      } catch {
        body = {}
      }
      if (body.success) {
        console.info('[WYK][oauth] callback applied, tokens stored')
        this.complete()
      } else {
        // The answer may carry session material: only its status is logged.
        console.error('[WYK][oauth] /api/orvik/callback failed:', res.status)
      }
    } catch (err) {
      console.error('[WYK][oauth] deep-link handler threw:', err)
    }
  }

  private async pollStatus(startedAt: number) {
    if (this.finished) {
      this.stopTimer()
      return
    }
    if (Date.now() - startedAt > POLL_LIMIT_MS) {
      this.stopTimer()
      this.removeListener()
      this.options().onError?.()
      return
    }
    try {
      const res = await this.deps.fetch(`${this.deps.baseUrl()}/api/orvik/status`)
      const status = (await res.json()) as { authenticated?: unknown; has_supabase_token?: unknown }
      if (status?.authenticated === true && status.has_supabase_token !== false && !this.finished) this.complete()
    } catch {
      // a failing poll is ignored
    }
  }

  // ---- in a plain browser ------------------------------------------------------------------------------

  private openPopup() {
    this.finished = false
    this.stopTimer()
    this.removeMessage?.()
    const { path, name, messageType, bridgeCallback } = this.options()
    const base = this.deps.baseUrl()
    const start = base + path
    const backendOrigin = originOf(base)
    const host = this.deps.host
    const left = host.screenX + (host.outerWidth - POPUP_WIDTH) / 2
    const top = host.screenY + (host.outerHeight - POPUP_HEIGHT) / 2
    const popup = this.deps.openPopup(
      start,
      name,
      `width=${POPUP_WIDTH},height=${POPUP_HEIGHT},left=${Math.round(left)},top=${Math.round(top)}`,
    )
    this.popup = popup
    this.options().onOpening?.(start, popup !== null)

    // Only the popup itself, showing the backend's page, may end the attempt.
    const onMessage = (e: MessageEvent) => {
      const data = e.data as { type?: unknown; success?: unknown } | null
      if (!data || typeof data !== 'object' || data.type !== messageType) return
      if (!popup || e.source !== popup || e.origin !== backendOrigin) return
      this.finishPopup(data.success !== false)
    }
    host.addEventListener('message', onMessage as EventListener)
    this.removeMessage = () => host.removeEventListener('message', onMessage as EventListener)

    bridgeCallback?.(() => this.finishPopup(true))

    if (popup) {
      this.timer = setInterval(() => {
        if (!popup.closed) return
        this.stopTimer()
        // Closed without a message: a success only if the backend now holds a session.
        setTimeout(() => {
          if (!this.finished) void this.finishAfterClose()
        }, POPUP_GRACE_MS)
      }, POPUP_CHECK_MS)
    }
  }

  private async finishAfterClose() {
    let signedIn = false
    try {
      const res = await this.deps.fetch(`${this.deps.baseUrl()}/api/orvik/status`)
      const status = (await res.json()) as { authenticated?: unknown; has_supabase_token?: unknown }
      signedIn = status?.authenticated === true && status.has_supabase_token !== false
    } catch {
      signedIn = false
    }
    this.finishPopup(signedIn)
  }

  private finishPopup(success: boolean) {
    if (this.finished) return
    this.finished = true
    this.removeMessage?.()
    this.removeMessage = null
    this.stopTimer()
    try {
      this.popup?.close()
    } catch {
      // already gone
    }
    this.popup = null
    if (success) this.options().onComplete()
    else this.options().onError?.()
  }
}

/** The sign-in hook: `open()` starts an attempt; unmounting stops its poll and removes its listeners. */
export function useSignInWithCloud(options: SignInOptions): { open: () => void } {
  const latest = useRef(options)
  latest.current = options
  const controller = useMemo(() => new CloudSignIn(() => latest.current, defaultSignInDeps()), [])
  useEffect(() => () => controller.dispose(), [controller])
  return useMemo(() => ({ open: () => void controller.open() }), [controller])
}

export const signInWithCloud = useSignInWithCloud
