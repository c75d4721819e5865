// The page's place for code shared by windows that navigate and windows that do not: the current path
// and a way to another page. The main window hands in its router's; without a provider the place is
// fixed and going elsewhere does nothing, so a window without pages needs no router.
import { createContext, useContext } from 'react'

export interface Navigation {
  pathname: string
  navigate: (to: string, options?: { replace?: boolean }) => void
}

export const NavigationContext = createContext<Navigation>({ pathname: '/', navigate: () => {} })

export function useNavigate(): Navigation['navigate'] {
  return useContext(NavigationContext).navigate
}

export function useLocation(): { pathname: string } {
  return { pathname: useContext(NavigationContext).pathname }
}
