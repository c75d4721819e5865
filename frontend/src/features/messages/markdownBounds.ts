// Bounds on what a model's text may make the markdown parser do. Parsing time grows faster than the text
// with deep nesting (a 1000-deep list, 20 KB of ">") and with many emphasis, code and link delimiters, so
// a block past a bound is shown as plain text, checked by one pass over it before any parsing.

export const MARKDOWN_BOUNDS = {
  /** An ordinary block (paragraph, list, table, quote). */
  blockBytes: 32_768,
  /** A block that is one fenced code block: its content is not parsed inline. */
  codeBlockBytes: 131_072,
  /** Containers on one line: quote markers, list markers, and two columns of indentation each. */
  depth: 32,
  /** Emphasis, code, strikethrough, link and table delimiters in a block, outside fenced code. */
  markup: 2_000,
  /** Markdown parsed in one text: a block past this many bytes is shown plain. */
  textBytes: 131_072,
  /** Blocks shown apart in one text, and text drawn in it: the rest shows as one plain text. */
  textBlocks: 500,
  drawnBytes: 262_144,
  /** Plain text drawn for one block or rest: past it, how much more there is (Copy gives all of it). */
  shownPlainBytes: 65_536,
}

/** How a text's blocks show: the first `count` apart, each as markdown or plain; the rest as one plain text. */
export interface BlockPlan {
  count: number
  plain: boolean[]
}

/**
 * The plan for a text's blocks, within the text's bounds: markdown for the blocks `parsable` allows while
 * the parsed bytes stay within bounds, plain otherwise; apart until the count or the drawn text is reached.
 */
export function planBlocks(blocks: readonly string[], parsable: (index: number) => boolean): BlockPlan {
  let parsed = 0
  let drawn = 0
  const plain: boolean[] = []
  for (let i = 0; i < blocks.length; i++) {
    if (i >= MARKDOWN_BOUNDS.textBlocks || drawn > MARKDOWN_BOUNDS.drawnBytes) return { count: i, plain }
    const size = blocks[i].length
    const markdown = parsed + size <= MARKDOWN_BOUNDS.textBytes && parsable(i)
    if (markdown) parsed += size
    drawn += markdown ? size : Math.min(size, MARKDOWN_BOUNDS.shownPlainBytes)
    plain.push(!markdown)
  }
  return { count: blocks.length, plain }
}

const FENCE = /^(`{3,}|~{3,})/

// "*", "_", "`", "~", "[", "]", "|", "<"
const MARKUP = new Set([42, 95, 96, 126, 91, 93, 124, 60])

/** Where a line's container prefix (indentation, ">", list markers) ends, and how deep it nests. */
function containerPrefix(line: string): { end: number; depth: number } {
  let i = 0
  let columns = 0
  let markers = 0
  for (;;) {
    const c = line.charCodeAt(i)
    if (c === 32) columns += 1
    else if (c === 9) columns += 4
    else if (c === 62) markers += 1 // >
    else if ((c === 45 || c === 42 || c === 43) && /^[ \t]|^$/.test(line.slice(i + 1, i + 2))) markers += 1 // - * +
    else {
      const ordered = /^\d{1,9}[.)](?=[ \t]|$)/.exec(line.slice(i, i + 11))
      if (!ordered) break
      markers += 1
      i += ordered[0].length
      continue
    }
    i += 1
  }
  return { end: i, depth: markers + Math.floor(columns / 2) }
}

/** Whether a block is within the bounds, and so may be parsed as markdown. */
export function parsableBlock(block: string): boolean {
  if (block.length > MARKDOWN_BOUNDS.codeBlockBytes) return false
  let fence: string | null = null
  let markup = 0
  let codeOnly = true
  let first = true
  for (let at = 0; at <= block.length; ) {
    let end = block.indexOf('\n', at)
    if (end < 0) end = block.length
    const line = block.slice(at, end)
    at = end + 1
    const { end: start, depth } = containerPrefix(line)
    const rest = line.slice(start)
    const mark = FENCE.exec(rest)?.[1]
    if (fence !== null) {
      if (mark && mark[0] === fence[0] && mark.length >= fence.length && rest.trim() === mark) fence = null
      continue
    }
    if (depth > MARKDOWN_BOUNDS.depth) return false
    if (mark) {
      fence = mark
      codeOnly &&= first
    } else {
      codeOnly &&= rest.trim() === ''
      for (let i = 0; i < rest.length; i++) if (MARKUP.has(rest.charCodeAt(i))) markup += 1
      if (markup > MARKDOWN_BOUNDS.markup) return false
    }
    first = false
  }
  return block.length <= (codeOnly ? MARKDOWN_BOUNDS.codeBlockBytes : MARKDOWN_BOUNDS.blockBytes)
}

const PLAIN_CHUNK = 16_384

/**
 * A long text cut into pieces of about 16 KB, at a line break where the piece has one. A text that only
 * grows keeps its earlier pieces as they were, so a view that shows them apart redraws only the last.
 */
export function plainChunks(text: string): string[] {
  const out: string[] = []
  let at = 0
  while (text.length - at > PLAIN_CHUNK) {
    const nl = text.lastIndexOf('\n', at + PLAIN_CHUNK)
    const end = nl > at ? nl + 1 : at + PLAIN_CHUNK
    out.push(text.slice(at, end))
    at = end
  }
  out.push(text.slice(at))
  return out
}
