// English texts of the git panel: changes, history, diffs and the commit box.
export const en = {
  diff: {
    branchVs: 'vs {{base}} · {{count}} commits',
    branchVs_one: 'vs {{base}} · {{count}} commit',
    hiddenLines: '{{count}} unchanged lines',
    hiddenLines_one: '{{count}} unchanged line',
    tooLarge: 'This file is too large to show its changes.',
    commitPlaceholder: 'Commit message…',
    generateMessage: 'Generate message with AI',
    commit: 'Commit',
    committed: 'Committed',
    willCommit: 'These files will be committed:',
    untracked: 'new, untracked',
    confirmCommit: 'Commit {{count}} files',
    confirmCommit_one: 'Commit {{count}} file',
    uncommitted: 'Uncommitted',
    clean: 'Working tree clean — no changes.',
    noRepo: 'No git repository found for this conversation.',
    changes: 'Changes',
    history: 'History',
    noCommits: 'No commits yet.',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
