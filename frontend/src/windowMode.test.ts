import { windowModeFromHash } from './windowMode'

describe('windowModeFromHash', () => {
  it.each([
    ['', 'main'],
    ['#/quick', 'quick-chat'],
    ['#/quick-extra?x=1', 'quick-chat'],
    ['#/cards', 'chat-cards'],
    ['#/card', 'main'],
    ['#/meeting-card', 'meeting-card'],
    ['#/chat', 'main'],
  ])('%s -> %s', (hash, mode) => {
    expect(windowModeFromHash(hash)).toBe(mode)
  })
})
