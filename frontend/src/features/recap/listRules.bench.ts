// The recap list's work before its first rows: 1,000 recaps filtered and grouped by day, their dates
// never read before (new texts each round); and a 10,000-line transcript's row heights built, measured
// a window at a time and asked for their window.
import { bench, describe } from 'vitest'
import type { Recap } from './api'
import { filterRecaps, groupRecapsByDay } from './listRules'
import { RowHeights } from './windowed'

let round = 0
function recaps(n: number): Recap[] {
  round++
  const now = Date.UTC(2026, 11, 14, 12) - round * 1000
  return Array.from({ length: n }, (_, i) => ({
    id: `r${i}`,
    type: i % 2 ? 'teams' : 'wyk-live',
    title: `Meeting ${i}`,
    created_at: new Date(now - i * 3_600_000 - (i % 7) * 1000).toISOString(),
  }))
}

describe('recap list', () => {
  const day = new Date(2026, 11, 14)
  bench('1,000 recaps filtered and grouped by day', () => {
    groupRecapsByDay(filterRecaps(recaps(1000), { day, query: '', types: [] }))
  })
})

describe('transcript rows', () => {
  bench('10,000 rows: built, then 1,000 windows of 30 measured rows', () => {
    const h = new RowHeights(10_000, (i) => 28 + (i % 3) * 20)
    for (let w = 0; w < 1000; w++) {
      const r = h.range(w * 400, 600, 600)
      for (let i = r.start; i < r.end; i++) h.set(i, 30 + (i % 5) * 20)
    }
  })
})
