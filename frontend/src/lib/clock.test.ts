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
})
