// The client layer for the local backend: address, token, request functions and refresh rule.
import { getDesktopAPI, isDesktopShell } from './desktop'
import { errorText } from './shell'

export const BACKEND_PORT = 18741
const DEFAULT_BACKEND_URL = `http://127.0.0.1:${BACKEND_PORT}`
const FIXED_BACKEND_ORIGINS = [`http://127.0.0.1:${BACKEND_PORT}`, `http://localhost:${BACKEND_PORT}`]
const TOKEN_HEADER = 'X-WYK-Token'
const DEFAULT_TIMEOUT_MS = 30_000
const FORM_TIMEOUT_MS = 60_000
const REFRESH_TIMEOUT_MS = 5_000
const REFRESH_COOLDOWN_MS = 3_000
const AUTH_EXPIRED_GAP_MS = 2_000
const DEFAULT_WEB_APP_URL = 'https://app.orvik.com'

interface ClientState {
  backendUrl: string | undefined
  token: string | undefined
  tokenError: string | undefined
  fetchWrapped: boolean
  pageFetch: typeof fetch | undefined
  authExpiredListeners: Set<() => void>
  authRefreshedListeners: Set<() => void>
  lastAuthExpiredAt: number
  refreshInFlight: Promise<boolean> | null
  lastRefreshEndedAt: number
  webAppUrl: string | undefined
}

function freshState(): ClientState {
  return {
    backendUrl: undefined,
    token: undefined,
    tokenError: undefined,
    fetchWrapped: false,
    pageFetch: undefined,
    authExpiredListeners: new Set(),
    authRefreshedListeners: new Set(),
    lastAuthExpiredAt: 0,
    refreshInFlight: null,
    lastRefreshEndedAt: 0,
    webAppUrl: undefined,
  }
}

let state = freshState()
let resolveReady!: () => void
export let backendReady: Promise<void> = new Promise((r) => (resolveReady = r))

export class ApiError extends Error {
  readonly status: number
  /** The answer's machine-readable `code` ("session_expired", "mfa_required", "forbidden_role"), if any. */
  readonly code: string | undefined
  constructor(status: number, message: string, code?: string) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.code = code
  }
}

/** The code of a 403 that refuses the user's role: the session is fine, so nothing is refreshed or repeated. */
export const FORBIDDEN_ROLE = 'forbidden_role'

function stripTrailingSlashes(s: string): string {
  return s.replace(/\/+$/, '')
}

/** Reads the backend address and token from the shell and installs the token wrapper. Never fails. */
export async function initBackendConnection(): Promise<void> {
  if (typeof window === 'undefined') {
    resolveReady()
    return
  }
  const bridge = getDesktopAPI()
  if (!bridge || !bridge.getBackendUrl) {
    resolveReady()
    return
  }
  try {
    const url = await bridge.getBackendUrl()
    if (typeof url === 'string' && url !== '') state.backendUrl = stripTrailingSlashes(url)
  } catch {
    // keep the previous value
  }
  if (bridge.getBackendToken) await readToken(bridge.getBackendToken)
  installTokenFetch()
  resolveReady()
}

async function readToken(get: () => Promise<string>): Promise<void> {
  try {
    const token = await get()
    if (typeof token !== 'string' || token === '') throw new Error('the shell answered no backend token')
    state.token = token
    state.tokenError = undefined
  } catch (err) {
    state.token = undefined
    state.tokenError = errorText(err)
  }
}

/** Reads the token again after a failed read (the health guard's Retry). */
export async function retryBackendToken(): Promise<void> {
  const bridge = getDesktopAPI()
  if (bridge?.getBackendToken && state.tokenError !== undefined) await readToken(bridge.getBackendToken)
}

/** The failure text of the token read, when the shell could not answer it. */
export function backendTokenError(): string | undefined {
  return state.tokenError
}

function originOf(address: string): string | null {
  try {
    const base = typeof window !== 'undefined' ? window.location.href : DEFAULT_BACKEND_URL
    return new URL(address, base).origin
  } catch {
    return null
  }
}

/** True when the address belongs to the backend's own origin (compared parsed, not as a prefix). */
export function isBackendAddress(address: string): boolean {
  const origin = originOf(address)
  if (!origin || origin === 'null') return false
  const origins = [...FIXED_BACKEND_ORIGINS]
  if (state.backendUrl) {
    const own = originOf(state.backendUrl)
    if (own) origins.push(own)
  }
  return origins.includes(origin)
}

function addressOf(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input
  if (input instanceof URL) return input.toString()
  return input.url
}

/** A new header set with the given headers (copied entry by entry, whatever realm made them). */
function copyHeaders(source: HeadersInit | undefined): Headers {
  const headers = new Headers()
  if (!source) return headers
  if (typeof (source as Headers).forEach === 'function' && !Array.isArray(source)) {
    ;(source as Headers).forEach((value, key) => headers.append(key, value))
    return headers
  }
  new Headers(source).forEach((value, key) => headers.append(key, value))
  return headers
}

/**
 * The interface's language ("en" or "fr", the document's language, which the language provider sets), named in
 * Accept-Language on every request to the backend: the backend words its refusals and failures in it.
 */
function addLanguage(headers: Headers): Headers {
  const language = typeof document !== 'undefined' ? document.documentElement.lang : ''
  if (language) headers.set('Accept-Language', language)
  return headers
}

/** Wraps the page's fetch once, so that requests to the backend carry the token and language headers. */
export function installTokenFetch(): void {
  if (state.fetchWrapped || typeof window === 'undefined') return
  const pageFetch = window.fetch.bind(window)
  state.pageFetch = pageFetch
  state.fetchWrapped = true
  window.fetch = (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const token = state.token
    if (!token || !isBackendAddress(addressOf(input))) return pageFetch(input, init)
    const headers = copyHeaders(
      init?.headers ?? (typeof input === 'object' && !(input instanceof URL) ? input.headers : undefined),
    )
    if (!headers.has(TOKEN_HEADER)) headers.set(TOKEN_HEADER, token)
    addLanguage(headers)
    if (typeof input === 'object' && !(input instanceof URL)) {
      return pageFetch(new Request(input, { ...init, headers }))
    }
    return pageFetch(input, { ...init, headers })
  }
}

/** The backend's base address, without trailing "/". */
export function backendBaseUrl(): string {
  if (state.backendUrl) return state.backendUrl
  if (typeof window === 'undefined' || isDesktopShell()) return DEFAULT_BACKEND_URL
  let host = window.location.hostname
  if (host === 'localhost' || host === 'frontend' || host === '') host = '127.0.0.1'
  if (host.includes(':') && !host.startsWith('[')) host = `[${host}]`
  return `http://${host}:${BACKEND_PORT}`
}

function appendTokenParam(url: string, token: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`
}

/** The address with the token as query parameter, for media elements and links (backend only). */
export function withTokenParam(url: string): string {
  const token = state.token
  if (!token || !isBackendAddress(url)) return url
  return appendTokenParam(url, token)
}

/** The address with its token query parameter blanked, for logs. */
export function withoutTokenParam(url: string): string {
  return url.replace(/([?&]token=)[^&#]*/g, '$1…')
}

/**
 * The address of a backend socket ("/ws" by default; "/ws/audio", "/ws/camera"), carrying the
 * token as the query parameter `token` when there is one.
 */
export function backendWsUrl(path = '/ws'): string {
  const url = backendBaseUrl().replace(/^http/, 'ws') + path
  return state.token ? appendTokenParam(url, state.token) : url
}

function listen(listeners: Set<() => void>, cb: () => void): () => void {
  listeners.add(cb)
  return () => {
    listeners.delete(cb)
  }
}

function callAll(listeners: Set<() => void>, name: string): void {
  for (const cb of [...listeners]) {
    try {
      cb()
    } catch (err) {
      console.error(`[api] ${name} listener failed`, err)
    }
  }
}

export function onAuthExpired(cb: () => void): () => void {
  return listen(state.authExpiredListeners, cb)
}

/** Called after a refresh renewed the credentials, so holders of the old ones (the data-service client) re-read them. */
export function onAuthRefreshed(cb: () => void): () => void {
  return listen(state.authRefreshedListeners, cb)
}

function notifyAuthRefreshed(): void {
  callAll(state.authRefreshedListeners, 'auth-refreshed')
}

function notifyAuthExpired(): void {
  const now = Date.now()
  if (state.lastAuthExpiredAt !== 0 && now - state.lastAuthExpiredAt < AUTH_EXPIRED_GAP_MS) return
  state.lastAuthExpiredAt = now
  callAll(state.authExpiredListeners, 'auth-expired')
}

/** A signal that cancels after `ms`, with a function that stops the timer. */
function timeoutSignal(ms: number): { signal: AbortSignal; clear: () => void } {
  const controller = new AbortController()
  const timer = setTimeout(
    () => controller.abort(new DOMException(`signal timed out after ${ms} ms`, 'TimeoutError')),
    ms,
  )
  return { signal: controller.signal, clear: () => clearTimeout(timer) }
}

/** Asks the backend once to refresh the cloud sign-in; concurrent callers share one attempt. */
export function refreshBackendAuth(): Promise<boolean> {
  if (state.refreshInFlight) return state.refreshInFlight
  if (state.lastRefreshEndedAt !== 0 && Date.now() - state.lastRefreshEndedAt < REFRESH_COOLDOWN_MS) {
    return Promise.resolve(false)
  }
  const attempt = (async () => {
    const t = timeoutSignal(REFRESH_TIMEOUT_MS)
    try {
      const res = await fetch(`${backendBaseUrl()}/api/orvik/force-refresh`, {
        method: 'POST',
        signal: t.signal,
      })
      if (!res.ok) return false
      const body = (await res.json()) as { oauth?: unknown; supabase?: unknown } | null
      const renewed = body?.oauth === true || body?.supabase === true
      if (renewed) notifyAuthRefreshed()
      return renewed
    } catch {
      return false
    } finally {
      t.clear()
    }
  })()
  const tracked = attempt.finally(() => {
    state.lastRefreshEndedAt = Date.now()
    state.refreshInFlight = null
  })
  state.refreshInFlight = tracked
  return tracked
}

/** A readable text from an error body's `detail`, or null when it offers none. */
export function detailText(detail: unknown): string | null {
  if (typeof detail === 'string') return detail.trim() !== '' ? detail : null
  if (Array.isArray(detail)) {
    const parts = detail
      .map((d) => (typeof d === 'string' ? d : d && typeof d === 'object' && typeof d.msg === 'string' ? d.msg : null))
      .filter((d): d is string => !!d && d.trim() !== '')
    return parts.length ? parts.join('; ') : null
  }
  if (detail && typeof detail === 'object') {
    const msg = (detail as { message?: unknown }).message
    if (typeof msg === 'string' && msg.trim() !== '') return msg
  }
  return null
}

async function errorFor(res: Response): Promise<ApiError> {
  let text = `API ${res.status}: ${res.statusText}`
  let code: string | undefined
  try {
    const body = await res.clone().json()
    if (body && typeof body === 'object') {
      const detail = detailText((body as { detail?: unknown }).detail)
      if (detail) text = detail
      const c = (body as { code?: unknown }).code
      if (typeof c === 'string' && c !== '') code = c
    }
  } catch {
    // not JSON: keep the API text
  }
  return new ApiError(res.status, text, code)
}

/** One segment of a request path (an id, a name): percent-encoded, so it stays one segment whatever it holds. */
export const pathSegment = (value: string | number) => encodeURIComponent(String(value))

// "." and ".." segments, plain or percent-encoded: an address resolves them away, so a request holding one
// would reach another route than the one written (an id of ".." stays ".." once encoded).
const DOT_SEGMENT = /(?:^|\/)(?:\.|%2e){1,2}(?:\/|$)/i

/** Whether a request path (its query and fragment aside) holds a "." or ".." segment. */
export const hasDotSegment = (path: string) => DOT_SEGMENT.test(path.split(/[?#]/, 1)[0])

async function apiRequest<T>(
  path: string,
  init: RequestInit,
  timeoutMs: number,
  read: (res: Response) => Promise<T>,
): Promise<T> {
  if (hasDotSegment(path)) throw new ApiError(400, `Refused request path ${path}`)
  const url = backendBaseUrl() + path
  const once = async (): Promise<{ res: Response; value?: T; ok: boolean }> => {
    const t = init.signal ? null : timeoutSignal(timeoutMs)
    try {
      const res = await fetch(url, t ? { ...init, signal: t.signal } : init)
      if (res.ok) return { res, value: await read(res), ok: true }
      return { res, ok: false }
    } finally {
      t?.clear()
    }
  }

  const first = await once()
  if (first.ok) return first.value as T
  if (first.res.status === 401 || first.res.status === 403) {
    const error = await errorFor(first.res)
    if (error.code === FORBIDDEN_ROLE) throw error
    const refreshed = await refreshBackendAuth()
    if (refreshed) {
      const again = await once()
      if (again.ok) return again.value as T
    }
    notifyAuthExpired()
    throw error
  }
  throw await errorFor(first.res)
}

function jsonInit(init: RequestInit = {}): RequestInit {
  const headers = new Headers({ 'Content-Type': 'application/json' })
  copyHeaders(init.headers).forEach((value, key) => headers.set(key, value))
  return { ...init, headers: addLanguage(headers) }
}

export function apiJson<T = unknown>(path: string, init?: RequestInit, timeout = DEFAULT_TIMEOUT_MS): Promise<T> {
  return apiRequest(path, jsonInit(init), timeout, (res) => res.json() as Promise<T>)
}

export function apiForm<T = unknown>(path: string, formData: FormData, timeout = FORM_TIMEOUT_MS): Promise<T> {
  return apiRequest(path, { method: 'POST', body: formData, headers: addLanguage(new Headers()) }, timeout, (res) => res.json() as Promise<T>)
}

export function apiVoid(path: string, init?: RequestInit): Promise<void> {
  return apiRequest(path, jsonInit(init), DEFAULT_TIMEOUT_MS, async () => undefined)
}

/** The cloud web-app address (from the sign-in status, else the built-in default). */
export function webAppUrl(): string {
  return state.webAppUrl ?? DEFAULT_WEB_APP_URL
}

/** Stores the sign-in status's `orvik_web_url` without trailing "/"; empty or missing unsets it. */
export function setWebAppUrl(url: string | null | undefined): void {
  const cleaned = typeof url === 'string' ? stripTrailingSlashes(url) : ''
  state.webAppUrl = cleaned !== '' ? cleaned : undefined
}

/** The host part of `webAppUrl`, or the default's host when it cannot be parsed. */
export function webAppHost(): string {
  try {
    return new URL(webAppUrl()).host
  } catch {
    return new URL(DEFAULT_WEB_APP_URL).host
  }
}

/** Resets every page-wide value and restores the page's own fetch; for tests. */
export function resetBackendClientForTests(): void {
  if (state.pageFetch && typeof window !== 'undefined') window.fetch = state.pageFetch
  state = freshState()
  backendReady = new Promise((r) => (resolveReady = r))
}

/** Sets the token and address directly; for tests. */
export function setBackendConnectionForTests(values: { backendUrl?: string; token?: string }): void {
  state.backendUrl = values.backendUrl
  state.token = values.token
}
