// The backend's settings object as the web interface reads and patches it.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { useCallback, useEffect } from 'react'
import { apiJson } from './api'
import { appEvents } from './appEvents'

export type Theme = 'dark' | 'light' | 'system'
export type SenseMode = 'always_on' | 'on_demand' | 'off'

export interface ModelInfo {
  id: string
  name: string
  provider: string
}

export interface QuickChatCommand {
  trigger: string
  action: string
}

/** Every field is optional; readers supply the defaults. Unknown fields are carried unchanged. */
export interface Settings {
  theme?: Theme
  language?: 'en' | 'fr' | 'system' | string
  onboarding_complete?: boolean
  workspace_dir?: string
  filesystem_mode?: 'restricted' | 'full' | string
  /** Folder paths joined by ","; an older backend may answer a list. */
  extra_allowed_directories?: string | string[]
  terminal_require_approval?: boolean
  plan_approvals?: boolean
  ai_search_enabled?: boolean
  camera_mode?: SenseMode
  audio_mode?: SenseMode
  mic_device_id?: string
  mic_device_label?: string
  recap_aec_enabled?: boolean
  default_model?: string
  reasoning_effort?: '' | 'low' | 'medium' | 'high'
  default_browser?: 'system' | 'safari' | 'chrome' | 'playwright'
  low_memory_mode?: 'auto' | 'on' | 'off'
  quick_chat_auto_mic?: boolean
  quick_chat_auto_screenshot?: boolean
  quick_chat_commands?: QuickChatCommand[]
  readonly model_aliases?: Record<string, string>
  readonly available_models?: ModelInfo[]
  readonly configured_providers?: Record<string, boolean>
  readonly models_source?: string
  readonly low_memory_active?: boolean
  readonly total_ram_gb?: number
  readonly resolved_browser?: string
  readonly dev_mode?: boolean
  [field: string]: unknown
}

export interface HealthRecord {
  status?: string
  [field: string]: unknown
}

/** Polling period after an answer: none yet -> 5 s, fallback models -> 15 s, otherwise none. */
export function settingsPollInterval(data: Settings | undefined): number | false {
  if (!data) return 5000
  if (data.models_source === 'fallback') return 15000
  return false
}

export const settingsKeys = { all: ['settings'] as const }
export const healthKeys = { all: ['health'] as const }

export const fetchSettings = () => apiJson<Settings>('/settings')

/** What the next meeting recording uses of the settings: the chosen microphone's label and the echo switch. */
export function recordingCaptureOptions(settings: { mic_device_label?: string; recap_aec_enabled?: boolean } | undefined) {
  return { micDeviceLabel: settings?.mic_device_label || null, aecEnabled: settings?.recap_aec_enabled !== false }
}

export const patchSettings = (fields: Partial<Settings>) =>
  apiJson<Settings>('/settings', { method: 'PATCH', body: JSON.stringify(fields) })
export const fetchHealth = () => apiJson<HealthRecord>('/health')

export const settingsOptions = () =>
  queryOptions({
    queryKey: settingsKeys.all,
    queryFn: fetchSettings,
    refetchInterval: (query) => settingsPollInterval(query.state.data),
    refetchIntervalInBackground: false,
  })

export function useSettings() {
  return useQuery(settingsOptions())
}

export function useUpdateSettings() {
  const client = useQueryClient()
  return useMutation({
    mutationFn: patchSettings,
    retry: false,
    onSuccess: () => {
      void appEvents.emitSettingsChanged()
      return client.invalidateQueries({ queryKey: settingsKeys.all })
    },
  })
}

/** Reads the settings again when another window wrote them (its language or theme then shows here too). */
export function useSettingsFromOtherWindows() {
  const client = useQueryClient()
  useEffect(() => {
    let gone = false
    let unlisten: (() => void) | undefined
    appEvents
      .onSettingsChanged(() => void client.invalidateQueries({ queryKey: settingsKeys.all }))
      .then((u) => (gone ? u() : (unlisten = u)), () => {})
    return () => {
      gone = true
      unlisten?.()
    }
  }, [client])
}

const DARK_QUERY = '(prefers-color-scheme: dark)'

function prefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches
}

/** Puts the resolved theme on the document's root element. */
export function applyTheme(theme: string): void {
  const resolved = theme === 'system' ? (prefersDark() ? 'dark' : 'light') : theme
  document.documentElement.classList.toggle('dark', resolved === 'dark')
}

/** Keeps the document's theme in step with the settings; "dark" when the field is missing. */
export function useTheme() {
  const { data } = useSettings()
  const update = useUpdateSettings()
  const theme: string = data?.theme ?? 'dark'

  useEffect(() => {
    applyTheme(theme)
    if (theme !== 'system' || typeof window.matchMedia !== 'function') return
    const mq = window.matchMedia(DARK_QUERY)
    const onChange = () => applyTheme('system')
    mq.addEventListener('change', onChange)
    return () => mq.removeEventListener('change', onChange)
  }, [theme])

  const { mutate } = update
  const setTheme = useCallback(
    (next: Theme) => {
      applyTheme(next)
      mutate({ theme: next })
    },
    [mutate],
  )

  return { theme, setTheme }
}

export function useHealth() {
  return useQuery({
    queryKey: healthKeys.all,
    queryFn: fetchHealth,
    refetchInterval: 15_000,
    refetchIntervalInBackground: false,
    retry: 2,
  })
}
