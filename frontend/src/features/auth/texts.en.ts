// English texts of the sign-in area.
export const en = {
  auth: {
    connectTitle: 'Connect your Orvik account',
    signIn: 'Sign in with Orvik',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
