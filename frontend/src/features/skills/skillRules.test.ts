import { applyMarkdownOp, commitTag, loadableImage, sanitizeSkillId, shortcutOp, skillMatches, type MarkdownOp, type Selection } from './skillRules'

describe('skill identifier filter', () => {
  it.each([
    ['Fix Next.js Hydration!', 'fixnextjshydration'],
    ['fix-nextjs_hydration-2', 'fix-nextjs_hydration-2'],
    ['  spaced  out  ', 'spacedout'],
    ['Ünïcode-é', 'ncode-'],
    ['../etc/passwd', 'etcpasswd'],
    ['', ''],
  ])('%j keeps %j', (typed, kept) => {
    expect(sanitizeSkillId(typed)).toBe(kept)
  })
})

describe('tag rule', () => {
  it.each<[string, string[], string, string[], boolean]>([
    ['trailing comma dropped', [], 'react,', ['react'], true],
    ['trimmed around the comma', [], '  react ,  ', ['react'], true],
    ['only one comma goes', [], 'a,,', ['a,'], true],
    ['a repeat adds nothing but empties', ['react'], 'react', ['react'], true],
    ['case makes another tag', ['react'], 'React', ['react', 'React'], true],
    ['blank commits nothing and keeps the text', ['a'], '   ', ['a'], false],
    ['a lone comma commits nothing', ['a'], ',', ['a'], false],
  ])('%s', (_name, tags, pending, want, cleared) => {
    expect(commitTag(tags, pending)).toEqual({ tags: want, cleared })
  })
})

describe('skills search', () => {
  const skill = { title: 'Fix hydration', problem: 'Server markup differs', solution: 'Use NextJS dynamic import', tags: ['react', 'ssr'] }
  it.each([
    ['NEXTJS', true], // in the solution, any case
    ['SSR', true], // a tag
    ['   ', true], // blanks match everything
    [' hydration ', true],
    ['vue', false],
  ])('%j matches: %s', (q, want) => {
    expect(skillMatches(skill, q)).toBe(want)
  })
})

describe('markdown operations on the selection', () => {
  // "|" marks a caret, "[...]" a selection, in the input and the expected output.
  function parse(marked: string): Selection {
    const open = marked.indexOf('[')
    if (open >= 0) {
      const close = marked.indexOf(']', open)
      return { text: marked.slice(0, open) + marked.slice(open + 1, close) + marked.slice(close + 1), start: open, end: close - 1 }
    }
    const caret = marked.indexOf('|')
    return { text: marked.replace('|', ''), start: caret, end: caret }
  }
  const cases: [MarkdownOp, string, string][] = [
    ['bold', 'a | b', 'a **[bold]** b'],
    ['bold', 'a [word] b', 'a **[word]** b'],
    ['italic', '|', '*[italic]*'],
    ['code', 'x[y]z', 'x`[y]`z'],
    ['h1', 'text|', 'text# [Heading]'],
    ['h2', '[Title]', '## [Title]'],
    ['bullet', 'one\ntwo\nth|ree', 'one\ntwo\n- th|ree'],
    ['bullet', '|\nsecond', '- |\nsecond'],
    ['numbered', 'a\n[b\nc]', 'a\n1. [b\nc]'],
    ['quote', 'line [one]', '> line [one]'],
    ['codeBlock', 'see [x = 1] now', 'see \n```\n[x = 1]\n```\n now'],
    ['codeBlock', '|', '\n```\n[code]\n```\n'],
    ['link', 'go |', 'go [text]([url])'],
    ['link', 'a [site] b', 'a [site]([url]) b'],
  ]
  it.each(cases)('%s on %j', (op, input, expected) => {
    const got = applyMarkdownOp(parse(input), op, { heading: 'Heading', bold: 'bold', italic: 'italic', code: 'code', text: 'text' })
    // the expected output marks the new selection with its last "[...]" pair
    const open = expected.lastIndexOf('[')
    const close = expected.indexOf(']', open)
    const caret = expected.indexOf('|')
    if (caret >= 0 && open < 0) {
      expect(got).toEqual({ text: expected.replace('|', ''), start: caret, end: caret })
      return
    }
    const text = expected.slice(0, open) + expected.slice(open + 1, close) + expected.slice(close + 1)
    expect(got).toEqual({ text, start: open, end: close - 1 })
  })

  it('shortcuts map Ctrl or Cmd with a letter, never with Shift', () => {
    const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }>) =>
      shortcutOp({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, ...mods })
    expect([key('b', { ctrlKey: true }), key('i', { metaKey: true }), key('e', { ctrlKey: true }), key('k', { ctrlKey: true })]).toEqual([
      'bold',
      'italic',
      'code',
      'link',
    ])
    expect([key('B', { ctrlKey: true, shiftKey: true }), key('b', {}), key('x', { ctrlKey: true })]).toEqual([null, null, null])
  })
})

describe('icon addresses the page may load', () => {
  it.each([
    ['https://example.com/i.png', true],
    ['http://example.com/i.png', false], // the image policy refuses plain http elsewhere
    ['http://127.0.0.1:18741/cloud/x.png', true],
    ['javascript:alert(1)', false],
    ['data:image/png;base64,AAAA', false],
    ['not a url', false],
    [null, false],
  ])('%j: %s', (address, want) => {
    expect(loadableImage(address)).toBe(want)
  })
})
