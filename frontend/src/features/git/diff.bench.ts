// Line diff timings: two 20,000-line files (above the cell cap) and 2,000 against 2,000 (the largest full
// comparison).
import { bench, describe } from 'vitest'
import { diffLines, foldUnchanged } from './diff'

const text = (n: number, every: number) =>
  Array.from({ length: n }, (_, k) => (k % every === 0 ? `changed ${k}` : `line ${k}`)).join('\n')

describe('diffLines', () => {
  const big = [text(20_000, 50), text(20_000, 70)] as const
  const atCap = [text(2_000, 50), text(2_000, 70)] as const
  bench('20,000 lines against 20,000, folded', () => {
    foldUnchanged(diffLines(...big))
  })
  bench('2,000 lines against 2,000, folded', () => {
    foldUnchanged(diffLines(...atCap))
  })
})
