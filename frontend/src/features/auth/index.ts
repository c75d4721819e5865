// What the other areas use of sign-in and the session.
export { AuthGate } from './AuthGate'
export { SignInFeedback, useCloudSignIn } from './SignInFeedback'
export { authKeys, type AuthStatus, type CloudConfig } from './api'
export { useAuthStatus, useCloudClient, useCloudConfig, useCloudForAction } from './authQueries'
export { useCloudRowRefresh } from './rowRefresh'
export { signInWithCloud } from './signIn'
export { useDisconnect } from './useDisconnect'
