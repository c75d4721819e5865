// English texts of the chat cards.
export const en = {
  chatCards: {
    chat: 'Chat',
    running: 'running',
    finished: 'finished',
    generating: 'generating',
    streaming: 'streaming',
    stop: 'Stop',
    openInApp: 'Open in WYK',
    open: 'Open',
    collapse: 'Collapse',
    closeCard: 'Close this card',
    loading: 'Loading conversation…',
    waiting: 'Waiting for first response…',
    empty: 'No messages yet.',
    noRunning: 'No running chats',
    closeAll: 'Close all',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
