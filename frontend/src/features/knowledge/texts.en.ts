// English texts of the knowledge area.
export const en = {
  docs: {
    globalShortcut: 'Global shortcut: {{combo}}',
    elsewhereNoMatches: 'Elsewhere on your computer — no matches for "{{query}}"',
    elsewhereCount: 'Elsewhere on your computer ({{count}})',
    progress: {
      failed: '{{count}} failed',
    },
    results: {
      searching: 'Searching… ({{done}}/{{total}} sources)',
      noResults: 'No results for "{{query}}"',
      count: 'Search results ({{count}})',
      showAll: 'Show all {{count}}',
    },
    completion: {
      doneWith: 'Indexing complete — {{summary}}',
      indexed: '{{count}} indexed',
      described: '{{count}} described',
      failed: '{{count}} failed',
    },
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
