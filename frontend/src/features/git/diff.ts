// Line diff of two texts (longest common subsequence) and folding of unchanged stretches.

export type DiffLine =
  | { kind: 'same' | 'removed' | 'added'; text: string }
  | { kind: 'skip'; count: number }

export interface FileDiff {
  old_content?: string | null
  new_content?: string | null
  /** The backend did not send the texts: one of them is over its size limit. */
  too_large?: boolean
}

/** Above this many table cells the comparison is not attempted. */
export const MAX_DIFF_CELLS = 4_000_000

function splitLines(text: string | null | undefined): string[] {
  return text ? text.split('\n') : []
}

function lineCount(text: string | null | undefined): number {
  if (!text) return 0
  let n = 1
  for (let k = text.indexOf('\n'); k !== -1; k = text.indexOf('\n', k + 1)) n++
  return n
}

/** Whether the two texts are too large to compare, so their diff is the plain listing of both. */
export const isPlainListing = (oldText?: string | null, newText?: string | null) =>
  lineCount(oldText) * lineCount(newText) > MAX_DIFF_CELLS

export function diffLines(oldText?: string | null, newText?: string | null): DiffLine[] {
  const a = splitLines(oldText)
  const b = splitLines(newText)
  const m = a.length
  const n = b.length
  if (m * n > MAX_DIFF_CELLS) {
    return [
      ...a.map((text) => ({ kind: 'removed' as const, text })),
      ...b.map((text) => ({ kind: 'added' as const, text })),
    ]
  }
  // One flat table of (m + 1) × (n + 1); row m and column n stay 0. Under the cap the shorter side has at
  // most 2,000 lines, so every length fits in 16 bits (half the memory of 32-bit cells).
  const w = n + 1
  const table = Math.min(m, n) < 0xffff ? new Uint16Array((m + 1) * w) : new Uint32Array((m + 1) * w)
  for (let i = m - 1; i >= 0; i--) {
    const row = i * w
    const next = row + w
    const ai = a[i]
    for (let j = n - 1; j >= 0; j--) {
      if (ai === b[j]) table[row + j] = table[next + j + 1] + 1
      else {
        const down = table[next + j]
        const right = table[row + j + 1]
        table[row + j] = down >= right ? down : right
      }
    }
  }
  const out: DiffLine[] = []
  let i = 0
  let j = 0
  while (i < m && j < n) {
    if (a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i] })
      i++
      j++
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
      out.push({ kind: 'removed', text: a[i] })
      i++
    } else {
      out.push({ kind: 'added', text: b[j] })
      j++
    }
  }
  for (; i < m; i++) out.push({ kind: 'removed', text: a[i] })
  for (; j < n; j++) out.push({ kind: 'added', text: b[j] })
  return out
}

export function foldUnchanged(lines: DiffLine[], context = 3): DiffLine[] {
  const visible = new Uint8Array(lines.length)
  lines.forEach((line, k) => {
    if (line.kind === 'same') return
    const end = Math.min(lines.length - 1, k + context)
    for (let v = Math.max(0, k - context); v <= end; v++) visible[v] = 1
  })
  const out: DiffLine[] = []
  let hidden = 0
  lines.forEach((line, k) => {
    if (!visible[k]) {
      hidden++
      return
    }
    if (hidden > 0) out.push({ kind: 'skip', count: hidden })
    hidden = 0
    out.push(line)
  })
  if (hidden > 0) out.push({ kind: 'skip', count: hidden })
  return out
}
