import { describe, expect, it } from 'vitest'
import type { Conversation } from './conversations'
import { greetingName, resumeList, timeOfDay } from './welcome'

describe('welcome screen choices', () => {
  it.each([
    [4, 'night'],
    [5, 'morning'],
    [11, 'morning'],
    [12, 'afternoon'],
    [17, 'afternoon'],
    [18, 'evening'],
    [21, 'evening'],
    [22, 'night'],
    [0, 'night'],
  ])('hour %i is %s', (hour, period) => expect(timeOfDay(hour)).toBe(period))

  it.each([
    ['  Ada ', 'Ada'],
    ['   ', undefined],
    [null, undefined],
  ])('first name %j greets %j', (first, name) => expect(greetingName(first)).toBe(name))

  it('resumes the three newest open conversations other than the current one', () => {
    const conv = (id: string, settled = false) => ({ id, title: id, settledAt: settled ? new Date() : null }) as unknown as Conversation
    const list = [conv('a'), conv('b', true), conv('c'), conv('d'), conv('e'), conv('f')]
    expect(resumeList(list, 'c').map((c) => c.id)).toEqual(['a', 'd', 'e'])
    expect(resumeList([conv('x', true)], null)).toEqual([])
  })
})
