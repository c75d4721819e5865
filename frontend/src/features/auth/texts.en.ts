// English texts of the sign-in area.
export const en = {
  auth: {
    connectTitle: 'Connect your Orvik account',
    signIn: 'Sign in with Orvik',
    browserOpening: 'Your browser is opening the Orvik sign-in page. Come back here once you have signed in.',
    browserFailed: 'The browser could not be opened. Open this address in your browser to sign in:',
    signInFailed: 'The sign-in did not go through. Try again.',
    copyAddress: 'Copy address',
    browserSlow: 'No browser window? Open this address in your browser to sign in:',
    retry: 'Try again',
    copied: 'Copied!',
    signOutFailed: 'Sign-out did not go through, nothing changed: {{error}}',
  },
  mfa: {
    title: 'Two-factor authentication',
    prompt: 'Enter the 6-digit code from your authenticator app',
    codeLabel: 'Authentication code',
    verify: 'Verify',
    verifying: 'Verifying...',
    invalidCode: 'Invalid code. Please try again.',
    failed: 'Verification failed. Please try again.',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
