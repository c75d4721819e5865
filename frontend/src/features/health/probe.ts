// Health probes of the backend and the texts of failed cycles.
import { englishTexts, type I18nValue } from '@/i18n/i18n'

export interface HealthConstants {
  startAttempts: number
  startProbeTimeoutMs: number
  startPauseMs: number
  cyclePeriodMs: number
  probeTimeoutMs: number
  secondProbeDelayMs: number
  badgeThreshold: number
  overlayThreshold: number
  streamingGraceMs: number
}

const elsewhere: HealthConstants = {
  startAttempts: 120,
  startProbeTimeoutMs: 2000,
  startPauseMs: 500,
  cyclePeriodMs: 15000,
  probeTimeoutMs: 8000,
  secondProbeDelayMs: 1500,
  badgeThreshold: 2,
  overlayThreshold: 4,
  streamingGraceMs: 30000,
}

const windows: HealthConstants = {
  ...elsewhere,
  cyclePeriodMs: 25000,
  probeTimeoutMs: 12000,
  badgeThreshold: 4,
  overlayThreshold: 8,
}

export function healthConstants(userAgent = typeof navigator !== 'undefined' ? navigator.userAgent : ''): HealthConstants {
  return userAgent.includes('Windows') ? windows : elsewhere
}

export type ProbeKind = 'http' | 'timeout' | 'network' | 'other'

export type ProbeResult =
  | { ok: true; ms: number; at: number }
  | { ok: false; kind: ProbeKind; detail: string; status?: number; ms: number; at: number }

export type FailedProbe = Extract<ProbeResult, { ok: false }>

/** One probe of the health address, classified. */
export async function probeHealth(url: string, timeoutMs: number, fetchFn: typeof fetch = fetch): Promise<ProbeResult> {
  const at = Date.now()
  const started = performance.now()
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), timeoutMs)
  const elapsed = () => Math.round(performance.now() - started)
  try {
    const res = await fetchFn(url, { signal: controller.signal, cache: 'no-store' })
    if (res.ok) return { ok: true, ms: elapsed(), at }
    return { ok: false, kind: 'http', detail: `HTTP ${res.status}`, status: res.status, ms: elapsed(), at }
  } catch (err) {
    const ms = elapsed()
    const name = err instanceof Error || err instanceof DOMException ? err.name : ''
    if (controller.signal.aborted || name === 'AbortError' || name === 'TimeoutError') {
      return { ok: false, kind: 'timeout', detail: `timed out after ${timeoutMs} ms`, ms, at }
    }
    if (err instanceof TypeError) return { ok: false, kind: 'network', detail: err.message, ms, at }
    const message = err instanceof Error ? err.message : String(err)
    return { ok: false, kind: 'other', detail: `${name || 'Error'}: ${message}`, ms, at }
  } finally {
    clearTimeout(timer)
  }
}

/** The probe-history line of a failed probe: compact JSON, members in a fixed order. */
export function probeHistoryLine(p: FailedProbe): string {
  const record: Record<string, unknown> = { ok: false, kind: p.kind, detail: p.detail }
  if (p.kind === 'http') record.status = p.status
  record.ms = p.ms
  record.at = p.at
  return JSON.stringify(record)
}

/** The detail text shown after a failed cycle; `count` is the failed-cycle count after it. */
export function failedCycleText(p: FailedProbe, count: number, restartCount: number, probeTimeoutMs: number, t: I18nValue['t'] = englishTexts.t): string {
  if (restartCount > 0) return t('health.cycleRestarted', { count: restartCount })
  switch (p.kind) {
    case 'timeout':
      return t('health.cycleTimeout', { seconds: Math.round(probeTimeoutMs / 1000), count })
    case 'http':
      return t('health.cycleHttp', { status: p.status ?? '?', count })
    case 'network':
      return t('health.cycleUnreachable', { count })
    default:
      return `${p.detail} (${count}×)`
  }
}
