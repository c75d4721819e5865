// English texts of the shell area.
export const en = {
  appShell: {
    authExpired: 'Your session has expired. Please reconnect to continue.',
    reconnect: 'Reconnect',
    signOutSwitch: 'Sign out & switch account',
    wsDisconnected: 'WebSocket disconnected',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
