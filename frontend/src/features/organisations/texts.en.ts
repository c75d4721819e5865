// English texts of the organisations area.
export const en = {
  profile: {
    workspace: 'Workspace',
    personal: 'Personal',
    user: 'User',
    createOrganisation: 'Create Organisation',
    settings: 'Settings',
    signOut: 'Sign Out',
    orgSwitched: 'Organisation switched',
    orgSwitchError: 'Failed to switch organisation',
    orgCreated: 'Organisation created',
    orgCreateError: 'Failed to create organisation',
    orgNamePlaceholder: 'Organisation name',
    stopSpeaking: 'Stop speaking',
    theme: 'Theme',
    themes: {
      light: 'Light',
      dark: 'Dark',
      system: 'System',
    },
    languageAuto: 'Auto',
    collapseMenu: 'Collapse menu',
    openMenu: 'Open menu',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
