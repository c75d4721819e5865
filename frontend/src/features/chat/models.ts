// The chat's model: the one the user picked or the settings name, as long as a configured endpoint serves it.
import { useCallback, useEffect, useRef, useState } from 'react'
import { useUpdateSettings } from '@/lib/settings'
import type { ConversationStore } from './conversationStore'

export const DEFAULT_MODEL = 'claude-sonnet-4-6'

interface ServedModel {
  id: string
  provider: string
}

/** A provider has a key, named as listed or in lower case. */
export const providerConfigured = (providers: Record<string, boolean> | undefined, provider: string) =>
  providers?.[provider] === true || providers?.[provider.toLowerCase()] === true

/**
 * The model a request goes to: `id` when the backend lists it (or lists nothing), else the first listed
 * model whose provider has a key, else `id` as it is.
 */
export function servedModel(id: string, models: readonly ServedModel[] | undefined, providers: Record<string, boolean> | undefined): string {
  if (!models || models.length === 0 || models.some((m) => m.id === id)) return id
  return models.find((m) => providerConfigured(providers, m.provider))?.id ?? id
}

/**
 * The model for new requests: the settings' default until the user picks one, always one that is served.
 * A pick also switches the open conversation, whose own model its requests and composer use.
 */
export function useSelectedModel(settings: Record<string, unknown> | undefined, open?: Pick<ConversationStore, 'currentConversationIdRef' | 'setModel'>) {
  const [picked, setModel] = useState(DEFAULT_MODEL)
  const userPicked = useRef(false)
  const { mutate: saveSettings } = useUpdateSettings()
  const defaultModel = typeof settings?.default_model === 'string' ? settings.default_model : undefined
  useEffect(() => {
    if (defaultModel && !userPicked.current) setModel(defaultModel)
  }, [defaultModel])
  const openRef = open?.currentConversationIdRef
  const setConversationModel = open?.setModel
  const setSelectedModel = useCallback(
    (model: string) => {
      userPicked.current = true
      setModel(model)
      const current = openRef?.current
      if (current && setConversationModel) setConversationModel(current, model)
      saveSettings({ default_model: model })
    },
    [saveSettings, openRef, setConversationModel],
  )
  const models = Array.isArray(settings?.available_models) ? (settings.available_models as ServedModel[]) : undefined
  const providers = settings?.configured_providers as Record<string, boolean> | undefined
  return { selectedModel: servedModel(picked, models, providers), setSelectedModel }
}
