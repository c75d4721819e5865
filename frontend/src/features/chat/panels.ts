// The side panels follow the conversation: the artifact address is taken from its latest messages (tool
// outputs, preview markers). A canvas in a message opens only when the user opens it from the message.
import { useEffect, useMemo, useRef } from 'react'
import { isToolPart, lastPreviewUrl, type ChatMessage } from '@/features/messages'
import { apiJson } from '@/lib/api'
import { CLOSED_CANVAS, type CanvasState } from './chatContexts'

const SCANNED = 10
const PREVIEW_MARK = '🌐PREVIEW:'

export interface DerivedPanels {
  artifactUrl?: string
}

const asObject = (v: unknown): Record<string, unknown> | undefined => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined)

/** The artifact address of the last messages, newest first; the first found. */
export function derivePanels(messages: readonly ChatMessage[]): DerivedPanels {
  const out: DerivedPanels = {}
  for (const message of messages.slice(-SCANNED).reverse()) {
    for (const part of message.parts) {
      if (out.artifactUrl !== undefined) return out
      if (isToolPart(part)) {
        if (out.artifactUrl === undefined && part.output !== undefined && part.output !== null) {
          out.artifactUrl = lastPreviewUrl(typeof part.output === 'string' ? part.output : JSON.stringify(part.output))
        }
      } else if (part.type === 'text') {
        const text = (part as { text: string }).text
        if (out.artifactUrl === undefined && text.includes(PREVIEW_MARK)) out.artifactUrl = lastPreviewUrl(text)
      }
    }
  }
  return out
}

/** The open canvas state of a canvas a message carries (the user opened it). */
export function canvasStateOf(c: Record<string, unknown>): CanvasState {
  const slides = Array.isArray(c.slides) ? c.slides.map(asObject).filter((s) => s !== undefined) : []
  return {
    isOpen: true,
    type: c.type === 'slides' ? 'slides' : 'html',
    title: typeof c.title === 'string' ? c.title : '',
    content: typeof c.content === 'string' ? c.content : '',
    slides: slides.map((s) => ({ title: String(s.title ?? ''), content: String(s.content ?? ''), layout: String(s.layout ?? '') })),
    currentSlide: typeof c.current_slide === 'number' ? c.current_slide : 0,
  }
}

export interface PanelSetters {
  setArtifactUrl: (url: string | null) => void
  setIsArtifactOpen: (open: boolean) => void
  setCanvasState: (state: CanvasState) => void
}

const KEEP = Symbol('keep')

/**
 * Keeps the preview and canvas panels in step with the viewed conversation. While an answer streams the
 * last derivation stays; the panels themselves are opened by the user.
 */
export function usePanelDerivation(conversationId: string | null, messages: readonly ChatMessage[], isLoading: boolean, set: PanelSetters) {
  const setters = useRef(set)
  useEffect(() => {
    setters.current = set
  })
  const applied = useRef<string | null>(null)

  // A new conversation starts with closed panels and an empty preview history.
  useEffect(() => {
    const { setArtifactUrl, setIsArtifactOpen, setCanvasState } = setters.current
    setIsArtifactOpen(false)
    setArtifactUrl(null)
    setCanvasState(CLOSED_CANVAS)
    applied.current = null
    void import('@/features/messages').then((m) => m.clearPreviewHistory(), () => undefined)
  }, [conversationId])

  const derived = useMemo(() => (isLoading ? KEEP : derivePanels(messages)), [messages, isLoading])
  const artifact = derived === KEEP ? KEEP : (derived.artifactUrl ?? null)

  useEffect(() => {
    if (artifact === KEEP) return
    const { setArtifactUrl, setIsArtifactOpen } = setters.current
    if (artifact === null) {
      applied.current = null
      setArtifactUrl(null)
      setIsArtifactOpen(false)
      return
    }
    if (applied.current === artifact) return
    applied.current = artifact
    setArtifactUrl(artifact)
    // a newer address or another conversation makes this answer moot
    const request = new AbortController()
    apiJson<{ url?: unknown }>('/api/artifacts/ensure', { method: 'POST', body: JSON.stringify({ url: artifact }), signal: request.signal }).then(
      (res) => {
        if (!request.signal.aborted && typeof res?.url === 'string' && res.url) setters.current.setArtifactUrl(res.url)
      },
      () => undefined,
    )
    return () => request.abort()
  }, [artifact, conversationId])
}
