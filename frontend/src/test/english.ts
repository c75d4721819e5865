// Looking for English in a page shown in French: everything a user reads or hears (the text, and the labels,
// titles and placeholders), searched for whole words of a short list.

export function shownText(): string {
  const attrs = [...document.querySelectorAll('[aria-label],[title],[placeholder]')].flatMap((el) =>
    ['aria-label', 'title', 'placeholder'].map((a) => el.getAttribute(a) ?? ''),
  )
  return [document.body.textContent ?? '', ...attrs].join('\n')
}

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** The words (or phrases) of `english` that show as whole words, so "run" is not found in "running". */
export function englishShown(english: readonly string[]): string[] {
  const text = shownText()
  return english.filter((e) => new RegExp(`(^|[^\\p{L}])${escaped(e)}($|[^\\p{L}])`, 'iu').test(text))
}
