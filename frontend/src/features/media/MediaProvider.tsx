import type { ReactNode } from 'react'

/** Camera, microphone, dictation and capture health; a pass-through until that area is built. */
export function MediaProvider({ children }: { children: ReactNode }) {
  return <>{children}</>
}
