import { dictionaries, fillPlaceholders, lookupText, type TextKey, type TextParams } from '@/i18n/i18n'
import { relativeTime } from './clock'

describe('relativeTime', () => {
  const now = new Date('2024-05-10T12:00:00').getTime()
  it.each([
    [now + 60_000, 'now'],
    [now - 59_999, 'now'],
    [now - 60_000, '1m'],
    [now - 59 * 60_000, '59m'],
    [now - 60 * 60_000, '1h'],
    [now - 23 * 3_600_000 - 59 * 60_000, '23h'],
    [now - 25 * 3_600_000, '1d'],
    [now - 9 * 86_400_000, '9d'],
  ])('%s → %s', (at, want) => {
    expect(relativeTime(new Date(at), now)).toBe(want)
  })

  it('speaks the language it is given', () => {
    const t = (key: TextKey, params?: TextParams) => fillPlaceholders(lookupText(dictionaries.fr, key), params)
    expect([now, now - 5 * 60_000, now - 3 * 3_600_000, now - 2 * 86_400_000].map((at) => relativeTime(new Date(at), now, t))).toEqual(['maintenant', '5 min', '3 h', '2 j'])
  })
})
