// Marker forms removed from a text by looking for their marks, with what leads each one.

/** What a marker form takes with it from before its mark. */
export interface Lead {
  /** the run of blanks right before it */
  blanks: boolean
  /** one line break (before the blanks) */
  newline: boolean
}

/**
 * The text without the matches of `forms` (each form starts at its own mark) and what leads each match.
 * The scan looks for the marks, and only then back: a form that began with its optional blanks or line
 * break would be tried at every position, which some engines do slowly on a long text.
 */
export function removeForms(text: string, forms: RegExp, lead: (match: string) => Lead): string {
  let out = ''
  let at = 0
  for (const m of text.matchAll(forms)) {
    const { blanks, newline } = lead(m[0])
    let start = m.index
    if (blanks) while (start > at && (text[start - 1] === ' ' || text[start - 1] === '\t')) start--
    if (newline && start > at && text[start - 1] === '\n') start--
    out += text.slice(at, start)
    at = m.index + m[0].length
  }
  return at === 0 ? text : out + text.slice(at)
}

/** A status line ("✓ [3] read_file a.txt"), from its mark. */
export const STATUS_FORM = String.raw`[✓✗⊘] \[\d+\] \w+[^\n]*\n?`
