import { useQuery } from '@tanstack/react-query'
import { getDesktopAPI, isDesktopShell } from '@/lib/desktop'

/** `isDesktopMac`: the page runs in the desktop shell on macOS. */
export function usePlatform() {
  const { data } = useQuery({
    queryKey: ['platform'],
    queryFn: () => getDesktopAPI()!.getPlatform(),
    enabled: isDesktopShell(),
    staleTime: Infinity,
  })
  return { isDesktopMac: data === 'macos' || data === 'darwin' }
}
