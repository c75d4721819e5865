import { useEffect, useState } from 'react'
import { getDesktopAPI } from '@/lib/desktop'

export interface PlatformFlags {
  isDesktop: boolean
  isMac: boolean
  isDesktopMac: boolean
}

/** Flags from the shell's platform word; all false without a bridge. */
export function usePlatform(): PlatformFlags {
  const [flags, setFlags] = useState<PlatformFlags>({ isDesktop: false, isMac: false, isDesktopMac: false })
  useEffect(() => {
    const api = getDesktopAPI()
    if (!api) return
    let live = true
    api.getPlatform().then(
      (word) => {
        const mac = word === 'darwin' || word === 'macos'
        if (live) setFlags({ isDesktop: true, isMac: mac, isDesktopMac: mac })
      },
      () => {
        if (live) setFlags({ isDesktop: true, isMac: false, isDesktopMac: false })
      },
    )
    return () => {
      live = false
    }
  }, [])
  return flags
}
