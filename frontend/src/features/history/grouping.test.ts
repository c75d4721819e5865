import { calendarDaysBetween, flattenGroups, groupConversations, type GroupableConversation } from './grouping'

// Local calendar days are judged in Paris, where 2024-03-31 has 23 hours and 2024-10-27 has 25.
;(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Paris'

function conv(id: string, updated: string, extra: Partial<GroupableConversation> = {}): GroupableConversation {
  return { id, pinned: false, settledAt: null, folder: null, updatedAt: new Date(updated), ...extra }
}

function groupOf(c: GroupableConversation, now: string): string {
  const g = groupConversations([c], new Date(now).getTime())
  for (const key of ['pinned', 'today', 'yesterday', 'last7', 'older', 'archived'] as const) if (g[key].length) return key
  return [...g.byProject.keys()].map((k) => `project:${k}`).join()
}

describe('groupConversations', () => {
  it.each([
    ['settled and pinned goes to the archive only', conv('a', '2024-05-10T10:00', { pinned: true, settledAt: new Date() }), '2024-05-10T12:00', 'archived'],
    ['pinned beats its folder', conv('a', '2024-05-10T10:00', { pinned: true, folder: 'Work' }), '2024-05-10T12:00', 'pinned'],
    ['folder wins over project', conv('a', '2024-05-10T10:00', { folder: 'Work', projectId: 'site' }), '2024-05-10T12:00', 'project:Work'],
    ['project alone', conv('a', '2024-01-01T10:00', { projectId: 'site' }), '2024-05-10T12:00', 'project:site'],
    ['same day', conv('a', '2024-05-10T00:01'), '2024-05-10T23:59', 'today'],
    ['23:59 yesterday', conv('a', '2024-05-09T23:59'), '2024-05-10T00:01', 'yesterday'],
    ['six calendar days', conv('a', '2024-05-04T23:00'), '2024-05-10T01:00', 'last7'],
    ['seven calendar days', conv('a', '2024-05-03T12:00'), '2024-05-10T12:00', 'older'],
    ['seven days across the spring change (one hour short)', conv('a', '2024-03-31T12:00'), '2024-04-07T09:00', 'older'],
    ['six days across the spring change', conv('a', '2024-03-31T00:30'), '2024-04-06T23:30', 'last7'],
    ['yesterday across the autumn change', conv('a', '2024-10-26T23:30'), '2024-10-27T23:30', 'yesterday'],
    ['seven days across the autumn change (one hour long)', conv('a', '2024-10-21T00:10'), '2024-10-28T00:05', 'older'],
    ['a future date', conv('a', '2024-05-12T10:00'), '2024-05-10T12:00', 'last7'],
  ])('%s', (_name, c, now, want) => {
    expect(groupOf(c, now)).toBe(want)
  })

  it('keeps input order in every list and orders project groups by first appearance', () => {
    const list = [
      conv('t1', '2024-05-10T11:00'),
      conv('p1', '2024-05-10T10:00', { folder: 'B' }),
      conv('pin', '2024-05-01T10:00', { pinned: true }),
      conv('t2', '2024-05-10T09:00'),
      conv('p2', '2024-05-09T10:00', { projectId: 'A' }),
      conv('p3', '2024-05-08T10:00', { folder: 'B' }),
      conv('old', '2024-01-01T10:00'),
      conv('arc', '2024-05-10T10:00', { settledAt: new Date('2024-05-10T10:30') }),
    ]
    const g = groupConversations(list, new Date('2024-05-10T12:00').getTime())
    expect([...g.byProject.keys()]).toEqual(['B', 'A'])
    expect(flattenGroups(g).map((c) => c.id)).toEqual(['pin', 'p1', 'p3', 'p2', 't1', 't2', 'old'])
    expect(g.archived.map((c) => c.id)).toEqual(['arc'])
  })

  it('counts calendar days with the daylight-saving hour ignored', () => {
    expect(new Date('2024-03-30T12:00').getTimezoneOffset() - new Date('2024-04-01T12:00').getTimezoneOffset()).toBe(60)
    expect(calendarDaysBetween(new Date('2024-03-30T12:00').getTime(), new Date('2024-04-06T12:00').getTime())).toBe(7)
    expect(calendarDaysBetween(new Date('2024-10-26T12:00').getTime(), new Date('2024-10-27T12:00').getTime())).toBe(1)
  })
})
