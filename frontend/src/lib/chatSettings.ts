// The chat's settings context: the settings, the backend's health and the model new requests go to. The
// chat runtime provides it; pages outside the chat (the agent settings page) read and switch the model here.
import { createContext, useContext } from 'react'

export interface SettingsContextValue {
  settings: Record<string, unknown> | undefined
  isConnected: boolean
  selectedModel: string
  setSelectedModel: (model: string) => void
}

export const SettingsContext = createContext<SettingsContextValue | null>(null)

export function useSettingsContext(): SettingsContextValue {
  const value = useContext(SettingsContext)
  if (!value) throw new Error('useSettingsContext must be used within SettingsProvider')
  return value
}
