// English texts of the quick-chat bar.
export const en = {
  quickChat: {
    noteCreateFailed: 'Could not create note',
    commandFailed: 'Command failed',
    askPlaceholder: 'Ask WYK anything…',
    stop: 'Stop',
    sending: 'Sending…',
    newMessages: 'New messages',
    hintReply: '↵ to send',
    hintReplyLoading: '↵ to send · ⎋ to stop',
    hintDocs: '↵ to chat · ↑↓ to navigate',
    recent: 'Recent',
    try: 'Try',
    untitledChat: 'Untitled chat',
    docs: 'Docs',
    localFiles: 'Files on this Mac',
    searching: 'Searching…',
    noResults: 'No matching documents. Press Enter to send.',
    noteTitle: 'Title',
    notePlaceholder: 'Write your note — saves automatically. Esc to close.',
    noteSaving: 'Saving',
    noteSaved: 'Saved',
    untitledNote: 'Untitled',
    screenshotFailed: 'Screenshot capture failed',
    openingDoc: 'Opening "{{title}}" in WYK',
    starters: {
      summarizeDayLabel: 'Summarize what I worked on today',
      summarizeDayPrompt: 'Summarize what I worked on today.',
      draftStandupLabel: 'Draft a standup update',
      draftStandupPrompt: 'Draft a short standup update based on my recent activity.',
      newChatLabel: 'Start a new chat',
    },
    ago: {
      now: 'just now',
      minutes: '{{count}}m ago',
      hours: '{{count}}h ago',
      days: '{{count}}d ago',
      weeks: '{{count}}w ago',
      months: '{{count}}mo ago',
    },
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
