// English texts of the contacts page.
export const en = {
  contacts: {
    partial: 'Showing the first {{shown}} of {{total}} contacts: search to find the others.',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
