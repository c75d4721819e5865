// English texts of the backend health area.
export const en = {
  health: {
    reconnecting: 'Reconnecting…',
    reconnectingDetail: 'Reconnecting — {{detail}}',
    exportIdle: 'Export diagnostics',
    exportWorking: 'Exporting…',
    exportDone: 'Exported ✓',
    exportError: 'Export failed — retry',
    savedTo: 'Saved to {{path}}',
    startFailed: 'The service failed to start. Please restart the application.',
    retry: 'Retry',
    signOut: 'Sign out',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
