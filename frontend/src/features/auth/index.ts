// What the other areas use of sign-in and the session.
export { AuthGate, cloudSignInOptions } from './AuthGate'
export { useAuthStatus, useCloudClient, useCloudConfig, type AuthStatus, type CloudConfig } from './authQueries'
export { signInWithCloud } from './signIn'
export { useDisconnect } from './useDisconnect'
