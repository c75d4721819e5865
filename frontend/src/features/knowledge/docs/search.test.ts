import { describe, expect, it } from 'vitest'
import { applyStreamEvent, createEventReader, emptyTierFlags, mergeHits, type DocumentHit, type UnifiedSearchState } from './search'

const bytes = (s: string) => new TextEncoder().encode(s)

/** Feeds the chunks (texts or raw byte arrays) and answers every event handed out. */
function read(chunks: (string | Uint8Array)[]) {
  const reader = createEventReader()
  return chunks.flatMap((c) => reader.push(typeof c === 'string' ? bytes(c) : c))
}

describe('event stream reader', () => {
  const tier = 'event: tier\ndata: {"tier":"title","results":[{"path":"/a/é.txt"}]}\n\n'
  const whole = bytes(tier)
  const eAt = whole.indexOf(0xc3) // first byte of "é"

  it.each([
    ['one chunk', [tier]],
    ['split between the event and data lines', ['event: tier\n', 'data: {"tier":"title","results":[{"path":"/a/é.txt"}]}\n\n']],
    ['split inside a line', ['event: ti', 'er\ndata: {"tier":"ti', 'tle","results":[{"path":"/a/é.txt"}]}\n\n']],
    ['split inside a two-byte character', [whole.slice(0, eAt + 1), whole.slice(eAt + 1)]],
    ['CR LF line ends', ['event: tier\r\ndata: {"tier":"title","results":[{"path":"/a/é.txt"}]}\r\n\r\n']],
    ['a blank line and a comment between event and data', ['event: tier\n\n: keep-alive\ndata: {"tier":"title","results":[{"path":"/a/é.txt"}]}\n']],
  ])('%s', (_name, chunks) => {
    expect(read(chunks)).toEqual([{ event: 'tier', data: { tier: 'title', results: [{ path: '/a/é.txt' }] } }])
  })

  it('ignores stray data lines, second data lines, bad JSON and lines without the space', () => {
    const events = read([
      'data: {"orphan":1}\n',
      'event: done\ndata: {"total":3}\ndata: {"total":9}\n',
      'event: tier\ndata: {not json}\ndata: {"tier":"fts"}\n',
      'event:tier\ndata:{"tier":"x"}\n',
      'event: done\ndata: {"total":1}', // no closing line feed: dropped
    ])
    expect(events).toEqual([{ event: 'done', data: { total: 3 } }])
  })
})

describe('mergeHits', () => {
  it('keeps the first record of a file, then sorts by score, a missing score comparing equal to any', () => {
    const hits: DocumentHit[] = [
      { path: '/a', score: 0.5, source: 'title' },
      { id: 'c1', score: 0.9 },
      { name: 'no key 1' },
      { path: '/b', score: 0.7 },
      { path: '/a', score: 0.99, source: 'semantic' },
      { id: 'c1', score: 1 },
      { name: 'no key 2' },
      { path: '/c', score: 0.7 },
    ]
    expect(mergeHits(hits).map((h) => h.path ?? h.id ?? h.name)).toEqual(['c1', '/a', 'no key 1', '/b', 'no key 2', '/c'])
    // scored hits with no unscored one between them sort among themselves; an unscored one stays where it came
    expect(mergeHits([{ path: '/x' }, { path: '/y', score: 0.1 }, { path: '/z', score: 0.8 }]).map((h) => h.path)).toEqual(['/x', '/z', '/y'])
    expect(mergeHits(hits).find((h) => h.path === '/a')?.source).toBe('title')
  })
})

describe('applying events', () => {
  const start: UnifiedSearchState = { results: [], tiers: emptyTierFlags(), isSearching: true, total: 0, failed: false }
  it('merges tiers as they come, adds unknown tiers to the flags and keeps searching after done', () => {
    let s = applyStreamEvent(start, { event: 'tier', data: { tier: 'title', results: [{ path: '/x', score: 1 }] } })
    s = applyStreamEvent(s, { event: 'tier', data: { tier: 'vision', results: [{ path: '/x', score: 2 }, { path: '/y' }] } })
    s = applyStreamEvent(s, { event: 'tier', data: { tier: 'semantic' } })
    s = applyStreamEvent(s, { event: 'done', data: { total: 4 } })
    s = applyStreamEvent(s, { event: 'other', data: { tier: 'fts' } })
    expect(s.results.map((h) => h.path)).toEqual(['/x', '/y'])
    expect(s.tiers).toEqual({ title: true, fts: false, semantic: true, vision_semantic: false, system: false, vision: true })
    expect(s.total).toBe(4)
    expect(s.isSearching).toBe(true)
  })
})
