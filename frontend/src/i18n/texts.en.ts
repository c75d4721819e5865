// English texts of the shared words.
export const en = {
  common: {
    cancel: 'Cancel',
    saving: 'Saving...',
    delete: 'Delete',
    confirm: 'Confirm',
    close: 'Close',
    refresh: 'Refresh',
    loading: 'Loading...',
    send: 'Send',
    noKey: 'No key',
    back: 'Back',
    loadingLabel: 'Loading',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
