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
    tokenUnreadable: 'Could not read the backend token: {{error}}',
    cycleRestarted: 'backend restarted {{count}}×',
    cycleTimeout: 'backend timeout ({{seconds}} s, {{count}}×)',
    cycleHttp: 'backend HTTP {{status}} ({{count}}×)',
    cycleUnreachable: 'cannot reach 127.0.0.1 ({{count}}×)',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
