// English texts of the quick-chat bar.
export const en = {
  quickChat: {
    noteCreateFailed: 'Could not create note',
    commandFailed: 'Command failed',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
