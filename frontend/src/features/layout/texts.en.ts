// English texts of the layout area.
export const en = {
  keys: {
    shift: 'Shift',
    space: 'Space',
  },
  sidebar: {
    ageNow: 'now',
    ageMinutes: '{{count}}m',
    ageHours: '{{count}}h',
    ageDays: '{{count}}d',
    assistant: 'Assistant',
    docs: 'Docs',
    recap: 'Recap',
    skills: 'Skills',
    contexts: 'Contexts',
    deleteAllHistory: 'Delete all history',
    deleteConversationTitle: 'Delete conversation?',
    deleteConversationMessage: 'This action cannot be undone.',
    noConversations: 'No conversations',
    deleteAllConfirmTitle: 'Delete all history?',
    deleteAllConfirmMessage: 'This action is irreversible. All conversations will be permanently deleted.',
    deleteAll: 'Delete all',
    rename: 'Rename',
    search: 'Search',
    pinned: 'Pinned',
    today: 'Today',
    yesterday: 'Yesterday',
    last7Days: 'Last 7 days',
    older: 'Older',
    archive: 'Archive',
    pin: 'Pin',
    unpin: 'Unpin',
    markDone: 'Mark done',
    restore: 'Restore',
    newFolder: 'New folder…',
    moveToProject: 'Move to project…',
    removeFromProject: 'Remove from project',
    settle: 'Settle',
    working: 'Working',
    messagesShort: '{{count}} msgs',
    newChatShort: 'New chat',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
