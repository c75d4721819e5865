import { createContext, useContext, useMemo, type ReactNode } from 'react'

interface MediaState {
  isSpeaking: boolean
}
interface MediaActions {
  stopSpeaking: () => void
}

const MediaStateContext = createContext<MediaState | null>(null)
const MediaActionsContext = createContext<MediaActions | null>(null)

/** Camera, microphone, dictation, speech and capture health; so far only the speech state (nothing plays yet). */
export function MediaProvider({ children }: { children: ReactNode }) {
  const state = useMemo<MediaState>(() => ({ isSpeaking: false }), [])
  const actions = useMemo<MediaActions>(() => ({ stopSpeaking: () => {} }), [])
  return (
    <MediaStateContext.Provider value={state}>
      <MediaActionsContext.Provider value={actions}>{children}</MediaActionsContext.Provider>
    </MediaStateContext.Provider>
  )
}

export function useMediaState(): MediaState {
  const value = useContext(MediaStateContext)
  if (!value) throw new Error('useMediaState must be used within MediaProvider')
  return value
}

export function useMediaActions(): MediaActions {
  const value = useContext(MediaActionsContext)
  if (!value) throw new Error('useMediaActions must be used within MediaProvider')
  return value
}
