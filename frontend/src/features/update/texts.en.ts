// English texts of the update banner.
export const en = {
  update: {
    banner: 'Application update',
    available: 'Orvik {{version}} is available.',
    download: 'Download',
    downloading: 'Downloading update... {{percent}}%',
    ready: 'Orvik {{version}} is ready to install.',
    restartAndUpdate: 'Restart & Update',
    restarting: 'Restarting...',
    failed: 'Update failed: {{message}}',
    retry: 'Retry',
    later: 'Later',
    restartTimedOut: 'Restart timed out — please quit and reopen the app',
    relaunchFailed: 'Relaunch failed',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
