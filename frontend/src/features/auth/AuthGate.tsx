import type { ReactNode } from 'react'

/** The cloud sign-in gate; lets everything through until sign-in is built. */
export function AuthGate({ children }: { children: ReactNode }) {
  return <>{children}</>
}
