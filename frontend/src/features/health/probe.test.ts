import { delay, http, HttpResponse } from 'msw'
import { BACKEND, server } from '@/test/server'
import { failedCycleText, healthConstants, probeHealth, probeHistoryLine, type FailedProbe } from './probe'

describe('probeHealth', () => {
  it('classifies answers and failures', async () => {
    server.use(
      http.get(`${BACKEND}/ok`, () => HttpResponse.json({ status: 'healthy' })),
      http.get(`${BACKEND}/busy`, () => new HttpResponse(null, { status: 503 })),
      http.get(`${BACKEND}/down`, () => HttpResponse.error()),
      http.get(`${BACKEND}/slow`, async () => {
        await delay(200)
        return HttpResponse.json({})
      }),
    )
    expect(await probeHealth(`${BACKEND}/ok`, 1000)).toMatchObject({ ok: true })
    expect(await probeHealth(`${BACKEND}/busy`, 1000)).toMatchObject({ ok: false, kind: 'http', detail: 'HTTP 503', status: 503 })
    expect(await probeHealth(`${BACKEND}/down`, 1000)).toMatchObject({ ok: false, kind: 'network' })
    expect(await probeHealth(`${BACKEND}/slow`, 20)).toMatchObject({ ok: false, kind: 'timeout', detail: 'timed out after 20 ms' })
    const other = await probeHealth(`${BACKEND}/ok`, 1000, () => Promise.reject(new RangeError('bad')))
    expect(other).toMatchObject({ ok: false, kind: 'other', detail: 'RangeError: bad' })
  })
})

describe('probe-history line', () => {
  it('keeps its members in order and has status only for http', () => {
    expect(probeHistoryLine({ ok: false, kind: 'http', detail: 'HTTP 500', status: 500, ms: 12, at: 1700 })).toBe(
      '{"ok":false,"kind":"http","detail":"HTTP 500","status":500,"ms":12,"at":1700}',
    )
    expect(probeHistoryLine({ ok: false, kind: 'timeout', detail: 'timed out after 8000 ms', ms: 8001, at: 1 })).toBe(
      '{"ok":false,"kind":"timeout","detail":"timed out after 8000 ms","ms":8001,"at":1}',
    )
  })
})

describe('failedCycleText', () => {
  const p = (kind: FailedProbe['kind'], extra: Partial<FailedProbe> = {}): FailedProbe => ({ ok: false, kind, detail: 'd', ms: 1, at: 1, ...extra })
  it.each([
    [p('network'), 4, 0, 'cannot reach 127.0.0.1 (4×)'],
    [p('timeout'), 2, 0, 'backend timeout (12 s, 2×)'],
    [p('http', { status: 502 }), 3, 0, 'backend HTTP 502 (3×)'],
    [p('http'), 1, 0, 'backend HTTP ? (1×)'],
    [p('other', { detail: 'TypeError: x' }), 1, 0, 'TypeError: x (1×)'],
    [p('network'), 5, 2, 'backend restarted 2×'],
  ])('%o', (probe, count, restarts, text) => {
    expect(failedCycleText(probe, count, restarts, 12000)).toBe(text)
  })

  it('uses the Windows constants only for a Windows user agent', () => {
    expect(healthConstants('Mozilla/5.0 (X11; Linux x86_64)')).toMatchObject({ cyclePeriodMs: 15000, probeTimeoutMs: 8000, badgeThreshold: 2, overlayThreshold: 4 })
    expect(healthConstants('Mozilla/5.0 (Windows NT 10.0)')).toMatchObject({ cyclePeriodMs: 25000, probeTimeoutMs: 12000, badgeThreshold: 4, overlayThreshold: 8 })
  })
})
