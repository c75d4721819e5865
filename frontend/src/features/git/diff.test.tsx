import { screen, waitFor } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { DiffBody, FIRST_BLOCK_LINES } from './DiffBody'
import { diffLines, foldUnchanged, type DiffLine } from './diff'

const same = (text: string): DiffLine => ({ kind: 'same', text })
const add = (text: string): DiffLine => ({ kind: 'added', text })
const del = (text: string): DiffLine => ({ kind: 'removed', text })
const skip = (count: number): DiffLine => ({ kind: 'skip', count })
const lines = (n: number, prefix = 'l') => Array.from({ length: n }, (_, k) => `${prefix}${k}`).join('\n')

describe('diffLines', () => {
  it.each<[string, string | undefined, string | undefined, DiffLine[]]>([
    ['both missing', undefined, undefined, []],
    ['both empty', '', '', []],
    ['identical single line', 'a', 'a', [same('a')]],
    ['old missing', undefined, 'x\ny', [add('x'), add('y')]],
    ['new empty', 'x\ny', '', [del('x'), del('y')]],
    ['swap: tie resolves to removal first', 'a\nb', 'b\na', [del('a'), same('b'), add('a')]],
    ['trailing newline only in old', 'a\n', 'a', [same('a'), del('')]],
    ['carriage return takes part', 'a\r', 'a', [del('a\r'), add('a')]],
    ['change in the middle', 'a\nb\nc', 'a\nB\nc', [same('a'), del('b'), add('B'), same('c')]],
  ])('%s', (_, oldText, newText, expected) => {
    expect(diffLines(oldText, newText)).toEqual(expected)
  })

  it('compares at exactly the cell cap and degrades to a plain listing above it', () => {
    const shared = lines(2000)
    const atCap = diffLines(shared, shared)
    expect(atCap).toHaveLength(2000)
    expect(atCap.every((l) => l.kind === 'same')).toBe(true)

    const over = diffLines(`${shared}\nextra`, shared)
    expect(over).toHaveLength(4001)
    expect(over.slice(0, 2001).every((l) => l.kind === 'removed')).toBe(true)
    expect(over.slice(2001).every((l) => l.kind === 'added')).toBe(true)
    expect(over[2000]).toEqual(del('extra'))
    expect(over[2001]).toEqual(add('l0'))
  })
})

describe('foldUnchanged', () => {
  const ten = Array.from({ length: 10 }, (_, k) => same(`s${k}`))
  it.each<[string, DiffLine[], DiffLine[]]>([
    ['empty stays empty', [], []],
    ['no change folds into one skip', [same('a')], [skip(1)]],
    [
      'keeps three lines around a change',
      [...ten, add('x'), ...ten],
      [skip(7), ...ten.slice(7), add('x'), ...ten.slice(0, 3), skip(7)],
    ],
    [
      'six unchanged between changes stay visible',
      [del('a'), ...ten.slice(0, 6), add('b')],
      [del('a'), ...ten.slice(0, 6), add('b')],
    ],
    [
      'seven unchanged between changes fold the middle one',
      [del('a'), ...ten.slice(0, 7), add('b')],
      [del('a'), ...ten.slice(0, 3), skip(1), ...ten.slice(4, 7), add('b')],
    ],
  ])('%s', (_, input, expected) => {
    expect(foldUnchanged(input)).toEqual(expected)
  })

  it('honours a custom context', () => {
    expect(foldUnchanged([same('a'), same('b'), add('c')], 1)).toEqual([skip(1), same('b'), add('c')])
  })
})

describe('DiffBody', () => {
  const renderBody = (props: Parameters<typeof DiffBody>[0]) => renderWithApp(<DiffBody {...props} />)

  it('shows loading while loading or without data', () => {
    renderBody({ data: undefined, isLoading: false })
    expect(screen.getByText('Loading...')).toBeTruthy()
  })

  it('says a file is too large instead of drawing it as wholly added', () => {
    renderBody({ data: { old_content: '', new_content: '', too_large: true }, isLoading: false })
    expect(screen.getByTestId('diff-too-large').textContent).toBe('This file is too large to show its changes.')
    expect(screen.queryByTestId('diff-body')).toBeNull()
  })

  it('draws the fold band and the marked rows', async () => {
    const { unmount } = renderBody({ data: { old_content: 'a', new_content: 'a' }, isLoading: false })
    expect((await screen.findByText(/1 unchanged line/)).textContent).toBe('\u22ef 1 unchanged line')
    unmount()
    renderBody({ data: { old_content: 'x\n', new_content: 'y\n' }, isLoading: false })
    const rows = (await screen.findByTestId('diff-body')).querySelectorAll('[data-kind]')
    expect([...rows].map((r) => r.textContent)).toEqual(['\u2212x', '+y', '  '])
  })

  it('paints a long diff from its first block and adds the rest frame by frame; new texts start again', async () => {
    const rows = () => screen.getByTestId('diff-body').querySelectorAll('[data-kind]')
    const { rerender } = renderBody({ data: { old_content: lines(450, 'o'), new_content: lines(450, 'n') }, isLoading: false })
    expect(rows()).toHaveLength(FIRST_BLOCK_LINES)
    await waitFor(() => expect(rows()).toHaveLength(900))
    expect(rows()[899].textContent).toBe('+n449')
    rerender(<DiffBody data={{ old_content: lines(500, 'p'), new_content: '' }} isLoading={false} />)
    expect(rows()).toHaveLength(FIRST_BLOCK_LINES)
    expect(rows()[0].textContent).toBe('\u2212p0')
    await waitFor(() => expect(rows()).toHaveLength(500))
  })

  it('draws texts too large to compare as plain runs of removed, then added lines, never mixed in a block', async () => {
    const shared = lines(4000)
    renderBody({ data: { old_content: `${shared}\nextra`, new_content: lines(1001, 'n') }, isLoading: false })
    const blocks = () => [...screen.getByTestId('diff-body').querySelectorAll<HTMLElement>('[data-plain]')]
    expect(blocks()).toHaveLength(1)
    expect(blocks()[0].textContent?.startsWith('\u2212 l0\n\u2212 l1\n')).toBe(true)
    await waitFor(() => expect(blocks()).toHaveLength(4))
    expect(blocks().map((b) => `${b.dataset.plain} ${b.dataset.lines}`)).toEqual(['removed 120', 'removed 2000', 'removed 1881', 'added 1001'])
    expect(blocks()[2].textContent?.endsWith('\n\u2212 extra')).toBe(true)
    expect(blocks()[3].textContent?.endsWith('\n+ n1000')).toBe(true)
    expect(screen.getByTestId('diff-body').querySelectorAll('[data-kind]')).toHaveLength(0)
  })
})
