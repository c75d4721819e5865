import { describe, expect, it } from 'vitest'
import { homePrefix, keyIsForResults, parentDisplay, shownResults, slashIsForSearch, snippetPieces, spatialMove, type Box } from './results'
import type { DocumentHit } from './search'

const box = (left: number, top: number, w = 100, h = 80): Box => ({ left, top, right: left + w, bottom: top + h })

describe('spatial moves over a 3-column grid', () => {
  // 0 1 2
  // 3 4 5
  // 6 7
  const boxes = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => box((i % 3) * 110, Math.floor(i / 3) * 90))
  it.each([
    [1, 'down', 4],
    [4, 'up', 1],
    [2, 'right', 2], // last card of its row: stays
    [3, 'left', 3],
    [4, 'left', 3],
    [5, 'down', 7], // nearest centre in the next row
    [7, 'down', 7],
    [0, 'right', 1],
  ] as const)('from %s %s goes to %s', (from, dir, to) => expect(spatialMove(boxes, from, dir)).toBe(to))
})

describe('what the results view shows', () => {
  const local = (i: number, ext = '.txt'): DocumentHit => ({ path: `/home/ann/${i}${ext}`, extension: ext })
  const cloud = (i: number): DocumentHit => ({ id: `c${i}` })

  it('caps at 30 with the rest hidden, and shows all on demand', () => {
    const results = Array.from({ length: 45 }, (_, i) => local(i))
    expect(shownResults(results, null, false).shown).toHaveLength(30)
    expect(shownResults(results, null, false).hidden).toBe(15)
    expect(shownResults(results, null, true).hidden).toBe(0)
  })

  it('puts local files before cloud documents, each in order, and counts categories', () => {
    const results = [cloud(1), local(1), local(2, '.png'), cloud(2), local(3)]
    const { shown, counts } = shownResults(results, null, false)
    expect(shown.map((h) => h.path ?? h.id)).toEqual(['/home/ann/1.txt', '/home/ann/2.png', '/home/ann/3.txt', 'c1', 'c2'])
    expect(Object.fromEntries(counts)).toEqual({ orvik: 2, documents: 2, images: 1 })
    expect(shownResults(results, 'images', false).shown.map((h) => h.path)).toEqual(['/home/ann/2.png'])
  })

  it('shortens parents under the first path\'s home folder', () => {
    const prefix = homePrefix([cloud(1), { path: '/home/ann/a.txt' }])
    expect(prefix).toBe('/home/ann')
    expect(parentDisplay('/home/ann/docs/x', prefix)).toBe('~/docs/x')
    expect(parentDisplay('/home/annie/x', prefix)).toBe('/home/annie/x')
    expect(homePrefix([{ path: '/home/ann/a.txt' }], ['Users'], false)).toBeNull()
    expect(homePrefix([{ path: '/Users/ann' }], ['Users'], false)).toBe('/Users/ann')
  })

  it('splits snippets at the bold tags', () => {
    expect(snippetPieces('a <b>b</b> c <b>d</b> e')).toEqual(['a ', 'b', ' c ', 'd', ' e'])
  })
})

describe('keys the results view takes', () => {
  const cases: [string, string, string | null, boolean][] = [
    ['the page itself', '<button id="b">x</button>', 'b', true],
    ['the search box', '<input id="q" type="search">', 'q', true],
    ['a checkbox', '<input id="c" type="checkbox">', 'c', false],
    ['a text area', '<textarea id="t"></textarea>', 't', false],
    ['the rename field of a dialog', '<div role="dialog"><input id="r" type="text"></div>', 'r', false],
    ['a menu item', '<div role="menu"><div id="m" tabindex="0">Open</div></div>', 'm', false],
    ['the page behind an open modal dialog', '<input id="q" type="search"><div role="dialog" aria-modal="true"></div>', 'q', false],
    ['nothing focused', '', null, true],
  ]
  it.each(cases)('%s', (_name, html, focused, taken) => {
    document.body.innerHTML = html
    expect(keyIsForResults(focused ? document.getElementById(focused) : null)).toBe(taken)
    document.body.innerHTML = ''
  })
})

describe('"/" goes to the search box', () => {
  it.each([
    ['from the page', '<button id="b">x</button>', 'b', true],
    ['not from a text field', '<input id="q" type="text">', 'q', false],
    ['not from a button of a dialog', '<div role="dialog"><button id="d">Move</button></div>', 'd', false],
    ['not while a modal dialog covers the page', '<button id="b">x</button><div role="dialog" aria-modal="true"></div>', 'b', false],
    ['nothing focused', '', null, true],
  ] as const)('%s', (_name, html, focused, taken) => {
    document.body.innerHTML = html
    expect(slashIsForSearch(focused ? document.getElementById(focused) : null)).toBe(taken)
    document.body.innerHTML = ''
  })
})
